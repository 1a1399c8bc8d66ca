// WebRTC, media streams and web-permission decisions for the main window's web view.
// Both run on the GTK main thread with the main window's native web view.
#pragma once
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace zivek {

// Switches WebRTC and media streams on (when the view has a settings object).
void enable_media_closure(WebKitWebView* view);

// Connects the "permission-request" handler: geolocation and user media are allowed only while the
// top-level document shown (committed, not pending) is https: on captured_host on the default port;
// every other request, and every request elsewhere, is denied.
void permission_request_closure(std::optional<std::string> captured_host, WebKitWebView* view);

}  // namespace zivek
