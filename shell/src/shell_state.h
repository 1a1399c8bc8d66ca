// The shell's state behind the public handles. Internal to the shell; GTK and WebKit types appear only
// as opaque pointers here so that the pure part (zshell_core) can include it too.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "zshell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebContext WebKitWebContext;

namespace zshell::detail {

// One window with its web view. The handle (Window) holds a shared_ptr; the GTK objects are only
// touched on the main thread, and `window` turns null when the window is destroyed.
struct WindowRef {
  std::string label;
  AppState* app = nullptr;

  // ---- main thread only ----
  GtkWidget* window = nullptr;       // the GtkWindow, null once destroyed
  WebKitWebView* webview = nullptr;  // null once destroyed
  bool fullscreen = false;
  int crash_reloads = 0;  // reloads after the web process died, since the last commit
  int last_x = 0, last_y = 0, last_width = 0, last_height = 0;
  // The inner size last asked for, until a configure-event shows it: gtk_window_resize only takes
  // effect when the window manager answers, and until then GTK still reports the old size.
  std::optional<std::pair<int, int>> pending_size;
  std::vector<std::function<void(const WindowEvent&)>> listeners;
  std::vector<std::function<void()>> load_finished_hooks;  // run once each at the next load-finished
  bool alive() const { return window != nullptr; }
};

// A page's listener of one event, registered through the page API.
struct PageListener {
  std::weak_ptr<WindowRef> window;
  std::uint64_t document = 0;  // the document that listened, as our web-process extension names it
  std::string event;
  std::uint64_t id = 0;
};

struct AppState {
  Context context;
  InvokeHandler handler;
  SetupFn setup;
  App app{this};

  WebKitWebContext* web_context = nullptr;
  GMainLoop* loop = nullptr;
  int exit_code = 0;
  bool exit_requested = false;

  // Windows by label; changed on the main thread, read from any thread.
  mutable std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WindowRef>, std::less<>> windows;

  std::mutex managed_mutex;
  std::map<std::type_index, std::shared_ptr<void>> managed;

  std::vector<PageListener> page_listeners;  // main thread only

  std::mutex native_mutex;
  std::map<std::string, std::vector<std::function<void(const Json&)>>, std::less<>> native_listeners;
};

// ---- page calls (call.cc) ----

// Sends one answer to the page; called at most once per call, from any thread.
using AnswerSink = std::function<void(bool ok, std::string text)>;

struct CallState {
  std::string command;
  std::string page_address;    // the calling document's address, read in the web process at the call
  std::uint64_t document = 0;  // the calling document's id
  Payload payload;
  Window window{nullptr};
  std::string webview_label;
  App app{nullptr};
  std::vector<const CommandGrant*> grants;
  AnswerSink sink;
  std::atomic<bool> answered{false};
};

// Answers the call unless it was answered already; true when this was the answer.
bool answer_call(CallState& state, bool ok, std::string text);

// ---- the shell's parts (GTK side) ----

// window.cc
zbase::Result<Window> build_window_on_main(AppState& app, WindowSettings settings);
// Loads address in view, marking the shown address pending first (see watch_shown_address).
void start_load(WebKitWebView* view, const std::string& address);
void destroy_all_windows(AppState& app);

// page_channel.cc
void attach_page_channel(AppState& app, const std::shared_ptr<WindowRef>& ref);
void forget_page_listeners(AppState& app, const WindowRef* ref);
// payload_json: the payload's JSON text as pages get it; empty to serialise payload.
void deliver_event(AppState& app, const std::string* only_window, std::string_view event, const Json& payload,
                   std::string_view payload_json = {});

// asset_scheme.cc
void register_asset_scheme(AppState& app);
bool is_own_page_address(std::string_view address);
std::string own_page_address(std::string_view relative_path);

// application.cc
void quit_loop(AppState& app, int code);

}  // namespace zshell::detail
