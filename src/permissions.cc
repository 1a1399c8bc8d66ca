#include "permissions.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "zurl/url.h"

namespace zivek {

namespace {

// Whether the web view's top-level page is on captured_host. The top page decides for every frame it
// embeds: a request made by a cross-host iframe is judged by the page the user sees. Scheme and port
// are not compared.
bool top_page_on_host(WebKitWebView* view, const std::string* captured_host) {
  if (captured_host == nullptr || captured_host->empty()) return false;
  const gchar* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr) return false;
  const auto url = zurl::Url::parse(uri);
  if (!url || !url->has_host() || url->hostname().empty()) return false;
  return url->hostname() == *captured_host;
}

bool is_device_request(WebKitPermissionRequest* request) {
  const GType type = G_OBJECT_TYPE(request);
  return g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
         g_type_is_a(type, webkit_user_media_permission_request_get_type());
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  if (top_page_on_host(view, static_cast<const std::string*>(data)) && is_device_request(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // Decided here: no other handler and no default decision run.
  return TRUE;
}

void free_captured_host(gpointer data, GClosure* /*closure*/) { delete static_cast<std::string*>(data); }

}  // namespace

void enable_media_closure(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

void permission_request_closure(std::optional<std::string> captured_host, WebKitWebView* view) {
  // The connection owns the copy; it is freed when the handler is disconnected with the view.
  auto* host = captured_host ? new std::string(std::move(*captured_host)) : nullptr;
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), host,
                        host ? free_captured_host : nullptr, static_cast<GConnectFlags>(0));
}

}  // namespace zivek
