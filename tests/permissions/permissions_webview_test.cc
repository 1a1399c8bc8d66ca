// The main window's media settings and permission decisions on a real WebKitGTK web view, with real
// pages from the local platform (started here; the test runs inside tests/harness/in-netns).
//
// This machine has no camera or microphone, and WebKit ends a user-media request before asking when
// it finds no device. The test's web views therefore switch on WebKit's mock capture devices: a
// stand-in for the hardware only; the requests and the decisions are WebKit's and ours.
#include "permissions.h"

#include <arpa/inet.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "zshell/gobject.h"

namespace {

struct Outcome {
  std::vector<std::string> requests;  // type names of the permission requests the view received
  int after_default = 0;              // requests that reached a handler after ours
  std::optional<nlohmann::json> report;
  GMainLoop* loop = nullptr;
};

gboolean record_request(WebKitPermissionRequest* request, Outcome& out) {
  out.requests.emplace_back(G_OBJECT_TYPE_NAME(request));
  return FALSE;  // go on to the handler under test
}

gboolean count_after(Outcome& out) {
  ++out.after_default;
  return FALSE;
}

void on_report(WebKitJavascriptResult* result, Outcome& out) {
  const zshell::OwnedText text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
  out.report = nlohmann::json::parse(text.get(), nullptr, false);
  g_main_loop_quit(out.loop);
}

gboolean give_up(gpointer data) {
  g_main_loop_quit(static_cast<GMainLoop*>(data));
  return G_SOURCE_REMOVE;
}

// Loads url in a fresh main-window-like web view whose permission hook holds captured_host, and
// waits for the page's report.
Outcome load(const std::string& url, std::optional<std::string> captured_host, bool click = false) {
  Outcome out;
  const zshell::Owner<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  out.loop = loop.get();
  const zshell::OwnedObject<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  const zshell::OwnedObject<WebKitUserContentManager> content(webkit_user_content_manager_new());
  zshell::connect(content.get(), "script-message-received::zvtest",
                  [&out](WebKitUserContentManager*, WebKitJavascriptResult* result) { on_report(result, out); });
  webkit_user_content_manager_register_script_message_handler(content.get(), "zvtest");
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                            "user-content-manager", content.get(), nullptr));
  webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(view), TRUE);
  zshell::connect(view, "permission-request", [&out](WebKitWebView*, WebKitPermissionRequest* request) -> gboolean {
    return record_request(request, out);
  });
  zivek::enable_media_closure(view);
  zivek::permission_request_closure(std::move(captured_host), view);
  zshell::connect(
      view, "permission-request",
      [&out](WebKitWebView*, WebKitPermissionRequest*) -> gboolean { return count_after(out); }, G_CONNECT_AFTER);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, url.c_str());
  // A guard against a page that never reports; the assertions below say what was missing.
  const guint guard = g_timeout_add_seconds(30, give_up, out.loop);
  g_main_loop_run(out.loop);
  if (click && out.report && out.report->value("ready", false)) {
    // A real click on the page: what the page does next is a user gesture.
    out.report.reset();
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      const zshell::Owner<GdkEvent, gdk_event_free> owned(gdk_event_new(type));
      GdkEvent* event = owned.get();
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.send_event = TRUE;
      event->button.x = 20;
      event->button.y = 20;
      event->button.button = 1;
      event->button.time = GDK_CURRENT_TIME;
      event->button.device = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
      gtk_main_do_event(event);
    }
    g_main_loop_run(out.loop);
  }
  g_source_remove(guard);

  gtk_widget_destroy(window);
  out.loop = nullptr;
  return out;
}

TEST(MediaSettings, WebRtcAndMediaStreamsOn) {
  const zshell::OwnedObject<WebKitWebView> owned(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new())));
  WebKitWebView* view = owned.get();
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  zivek::enable_media_closure(view);
  EXPECT_TRUE(webkit_settings_get_enable_webrtc(settings));
  EXPECT_TRUE(webkit_settings_get_enable_media_stream(settings));
}

constexpr const char* user_media_request = "WebKitUserMediaPermissionRequest";
constexpr const char* geolocation_request = "WebKitGeolocationPermissionRequest";

TEST(PermissionRequests, DecidedByTheTopPageHost) {
  const std::optional<std::string> app = std::string("app.zivek.ir");
  struct Row {
    std::string url;
    std::optional<std::string> captured;
    std::string media, geolocation, origin;
  } rows[] = {
      {"https://app.zivek.ir/media.html", app, "allowed", "allowed", "https://app.zivek.ir"},
      // The panel host on another port is another origin: denied.
      {"https://app.zivek.ir:8443/media.html", app, "NotAllowedError", "denied", "https://app.zivek.ir:8443"},
      {"https://web.zivek.ir/media.html", app, "NotAllowedError", "denied", "https://web.zivek.ir"},
      {"https://app.zivek.ir.evil.test/media.html", app, "NotAllowedError", "denied", "https://app.zivek.ir.evil.test"},
      // A frame of another host is judged by the page that embeds it.
      {"https://app.zivek.ir/media.html?frame=https://other.test", app, "allowed", "allowed", "https://other.test"},
      {"https://web.zivek.ir/media.html?frame=https://app.zivek.ir", app, "NotAllowedError", "denied",
       "https://app.zivek.ir"},
      // No host could be taken from the start address: everything is denied.
      {"https://app.zivek.ir/media.html", std::nullopt, "NotAllowedError", "denied", "https://app.zivek.ir"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url + (row.captured ? " captured " + *row.captured : " no captured host"));
    const Outcome out = load(row.url, row.captured);
    ASSERT_TRUE(out.report.has_value() && out.report->is_object()) << "the page did not report";
    EXPECT_EQ((*out.report)["origin"], row.origin);
    EXPECT_EQ((*out.report)["media"], row.media);
    EXPECT_EQ((*out.report)["geolocation"], row.geolocation);
    EXPECT_EQ(out.requests, (std::vector<std::string>{user_media_request, geolocation_request}));
    EXPECT_EQ(out.after_default, 0) << "the handler decides every request itself";
  }
}

TEST(PermissionRequests, NotificationsDeniedEverywhere) {
  for (const char* url : {"https://app.zivek.ir/notify.html", "https://web.zivek.ir/notify.html"}) {
    SCOPED_TRACE(url);
    const Outcome out = load(url, std::string("app.zivek.ir"), /*click=*/true);
    ASSERT_TRUE(out.report.has_value() && out.report->is_object()) << "the page did not report";
    EXPECT_EQ((*out.report)["notification"], "denied");
    // WebKitGTK 2.4x may answer the page without the request reaching the view; when it does reach
    // it, the handler has decided it.
    for (const auto& type : out.requests) EXPECT_EQ(type, "WebKitNotificationPermissionRequest");
    EXPECT_EQ(out.after_default, 0);
  }
}

// ---- the local platform -------------------------------------------------------------------------

pid_t platform_pid = -1;

bool port_open(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

void start_platform() {
  platform_pid = fork();
  if (platform_pid == 0) {
    execlp("python3", "python3", ZIVEK_PLATFORM_SCRIPT, "--pages", ZIVEK_PERMISSION_PAGES, nullptr);
    _exit(127);
  }
  for (int i = 0; i < 300 && !(port_open(443) && port_open(8443)); ++i) usleep(20 * 1000);
}

void stop_platform() {
  if (platform_pid > 0) {
    kill(platform_pid, SIGTERM);
    waitpid(platform_pid, nullptr, 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  start_platform();
  const int result = RUN_ALL_TESTS();
  stop_platform();
  return result;
}
