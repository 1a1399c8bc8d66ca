#include "permissions.h"

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "core/panel_address.h"
#include "zshell/gobject.h"
#include "zshell/shell.h"
#include "zurl/url.h"

namespace zivek {

namespace {

// Whether the top-level document the view shows is an https: document on the panel's host on the
// default port. The shown document is the committed one: while a navigation is pending the old page is
// still on screen and still the one asking, so the address the view is loading must not decide. The
// top page decides for every frame it embeds: a request made by a cross-host iframe is judged by the
// page the user sees.
bool top_page_on_host(WebKitWebView* view, const zurl::Url* panel) {
  if (panel == nullptr) return false;
  const auto shown = zshell::shown_address(view);
  if (!shown) return false;
  const auto address = zurl::Url::parse(*shown);
  return address && is_https_on_panel_host_default_port(*address, *panel);
}

// The panel's address as far as its host matters, from the host taken from the start address. A text
// that is not a host as the parser writes it (empty, or another spelling) matches no shown address, so
// it gives none: every request is denied then.
std::optional<zurl::Url> panel_of_host(const std::optional<std::string>& host) {
  if (!host || host->empty()) return std::nullopt;
  auto panel = zurl::Url::parse("https://" + *host + "/");
  if (!panel || panel->hostname() != *host) return std::nullopt;
  return panel;
}

bool is_device_request(WebKitPermissionRequest* request) {
  const GType type = G_OBJECT_TYPE(request);
  return g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
         g_type_is_a(type, webkit_user_media_permission_request_get_type());
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, const zurl::Url* panel) {
  if (top_page_on_host(view, panel) && is_device_request(request)) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  // Decided here: no other handler and no default decision run.
  return TRUE;
}

}  // namespace

void enable_media_closure(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

void permission_request_closure(std::optional<std::string> captured_host, WebKitWebView* view) {
  // The connection owns the panel's address; it goes when the handler is disconnected with the view.
  zshell::watch_shown_address(view);  // the shell's windows are watched already; a bare view is not
  zshell::connect(view, "permission-request",
                  [panel = panel_of_host(captured_host)](WebKitWebView* v, WebKitPermissionRequest* request) -> gboolean {
                    return on_permission_request(v, request, panel ? &*panel : nullptr);
                  });
}

}  // namespace zivek
