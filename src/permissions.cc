#include "permissions.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "zshell/shell.h"
#include "zurl/url.h"

namespace zivek {

namespace {

// Whether the top-level document the view shows is an https: document on captured_host on the default
// port. The shown document is the committed one: while a navigation is pending the old page is still
// on screen and still the one asking, so the address the view is loading must not decide. The top page
// decides for every frame it embeds: a request made by a cross-host iframe is judged by the page the
// user sees.
bool top_page_on_host(WebKitWebView* view, const std::string* captured_host) {
  if (captured_host == nullptr || captured_host->empty()) return false;
  const auto shown = zshell::shown_address(view);
  if (!shown) return false;
  const auto url = zurl::Url::parse(*shown);
  if (!url || url->scheme() != "https" || !url->has_host() || url->hostname().empty()) return false;
  if (url->port_number()) return false;  // the parser drops the default port: any port left is another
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
  zshell::watch_shown_address(view);  // the shell's windows are watched already; a bare view is not
  g_signal_connect_data(view, "permission-request", G_CALLBACK(on_permission_request), host,
                        host ? free_captured_host : nullptr, static_cast<GConnectFlags>(0));
}

}  // namespace zivek
