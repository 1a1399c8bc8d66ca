// Our window shell over GTK 3 and WebKitGTK 4.1: the application and its event loop, windows kept by
// label with one web view each, initialization scripts for the top frame, the page API channel with
// admission, events to pages, managed state, and a URI scheme serving the application's own pages.
//
// Threads: GTK and WebKit are touched only on the main thread (the one that calls Application::run).
// Window and App handles may be used from any thread: off the main thread every operation is carried
// to the main thread and its result waited for.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zshell/capability.h"
#include "zshell/context.h"
#include "zbase/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace zshell {

using Json = nlohmann::json;

// Writes the message and a line feed to standard error and aborts the process at once.
[[noreturn]] void stop(std::string_view message);

// The URI scheme of the application's own pages ("index.html" opens as <scheme>://localhost/index.html,
// looked up in the asset table under "/index.html").
inline constexpr std::string_view own_page_scheme = "zivek-asset";

// ---- main-thread helpers -------------------------------------------------------------------------

bool on_main_thread();
// Runs fn on the main thread and waits for it; inline when already there. False when the event loop
// has ended (or not yet started) so that fn can no longer run; fn has then not run.
bool run_on_main(std::function<void()> fn);
// Queues fn for the main thread without waiting; dropped when the loop has ended.
void post_to_main(std::function<void()> fn);

// ---- async run time ----------------------------------------------------------------------------

class Runtime {
 public:
  static Runtime& global();  // started on first use
  // Runs task detached on the worker pool.
  void spawn(std::function<void()> task);
  // Runs job on the blocking pool; then runs done(completed) on a worker thread, where completed is
  // false when the job did not run to its end (it threw). Never blocks the caller.
  void spawn_blocking(std::function<void()> job, std::function<void(bool completed)> done);
};

// ---- windows -----------------------------------------------------------------------------------

struct WindowSettings {
  std::string label;
  enum class PageKind { External, Local };
  PageKind page_kind = PageKind::External;
  std::string page;  // External: an absolute address; Local: a relative path such as "index.html"
  std::string title;
  int width = 800;   // inner size in logical pixels (the size when not maximized)
  int height = 600;
  std::optional<int> min_width, min_height;
  bool maximized = false;
  bool visible = true;
  bool focused = true;         // the window takes the input focus when first shown
  bool webview_focused = true; // the web view takes the keyboard focus when created
  bool decorated = true;
  bool resizable = true;
  bool file_drop_handling = true;  // the shell's own file drag-and-drop handling for the web view
  std::vector<std::string> init_scripts;  // injected at document start, top frame only, in order
};

struct WindowEvent {
  enum class Kind { Focused, Resized, Moved, CloseRequested, Destroyed };
  Kind kind = Kind::Focused;
  bool focused = false;  // for Focused: true when the window gained the input focus
};

namespace detail {
struct WindowRef;
}

// A handle of a window. Copyable; it does not keep the window alive: once the window is gone every
// operation fails with "window not found".
class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowRef> ref) : ref_(std::move(ref)) {}
  const std::string& label() const;

  // The address of the document its web view shows: taken when a load commits (and on same-document
  // navigations), never the target of a load that is only pending.
  zbase::Result<std::string> address() const;
  zbase::Result<std::string> title() const;
  zbase::Result<bool> is_maximized() const;
  zbase::Result<bool> is_fullscreen() const;
  zbase::Result<bool> is_decorated() const;
  zbase::Result<bool> is_visible() const;
  zbase::Result<bool> is_focused() const;
  zbase::Result<std::pair<int, int>> inner_size() const;

  zbase::Status<> show();
  zbase::Status<> hide();
  zbase::Status<> focus();
  zbase::Status<> close();  // as the close button would
  zbase::Status<> maximize();
  zbase::Status<> unmaximize();
  zbase::Status<> toggle_maximize();
  zbase::Status<> set_fullscreen(bool on);
  zbase::Status<> set_decorated(bool on);
  zbase::Status<> set_inner_size(int width, int height);
  // Centres the window in its monitor's work area, for the size last asked of set_inner_size (at least
  // the window's minimum) while the window manager has not applied it yet, else for the current size.
  zbase::Status<> center();
  zbase::Status<> set_title(std::string title);
  zbase::Status<> navigate(std::string address);
  zbase::Status<> clear_browsing_data();  // every kind of website data, of all time, for this web view's session
  // Runs fn with the native web view on the main thread.
  zbase::Status<> with_webview(std::function<void(WebKitWebView*)> fn);
  // Adds a listener of this window's events; runs on the main thread.
  zbase::Status<> on_event(std::function<void(const WindowEvent&)> listener);

 private:
  std::shared_ptr<detail::WindowRef> ref_;
};

// The address of the document a web view shows, as Window::address gives it: taken when a load commits,
// and on same-document navigations within that document's origin; never the target of a load that is
// only pending, so a load that is stopped or fails leaves the old document's address. The shell's
// windows are watched from the start; watch_shown_address watches any other web view (main thread).
void watch_shown_address(WebKitWebView* view);
// Nullopt until a document has committed in a watched view (or for a view that is not watched).
std::optional<std::string> shown_address(WebKitWebView* view);

// ---- page calls --------------------------------------------------------------------------------

struct Payload {
  bool raw = false;   // a raw byte body instead of a JSON value
  Json json;          // when !raw
  std::string bytes;  // when raw
};

class App;

namespace detail {
struct CallState;
}

// One page call, as delivered to the invoke handler. The answer goes back exactly once: the first
// resolve/reject wins, later ones are ignored; a call dropped unanswered is rejected by the shell.
// resolve/reject may be called from any thread.
class Call {
 public:
  explicit Call(std::shared_ptr<detail::CallState> state);
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  const std::string& command() const;
  const Payload& payload() const;
  const Window& window() const;  // the calling window
  const std::string& webview_label() const;
  // The address of the document that made the call, as WebKit knew it when the call was made (not the
  // window's address when it arrives). Admission judged this address; so should a command body.
  const std::string& page_address() const;
  std::uint64_t document() const;  // an id of that document, unique in this process's life
  App& app() const;
  const std::vector<const CommandGrant*>& grants() const;  // what admission found; passed on untouched

  // Argument reader for JSON-object payloads. Errors name the command and the key.
  // T: std::string, bool, double, float, std::int64_t, std::uint64_t (whole number from 0), Json, and
  // std::string_view (a text read in place, valid as long as the call lives).
  template <class T>
  zbase::Result<T> arg(std::string_view key) const;  // required: absent, null or another type is an error
  template <class T>
  zbase::Result<std::optional<T>> optional_arg(std::string_view key) const;  // absent or null: nullopt

  void resolve(Json value);
  void reject(std::string error);
  bool answered() const;

 private:
  std::shared_ptr<detail::CallState> state_;
};

// Answers a call with a command's result: its value (null for a status), or its error text.
template <class T>
void answer(Call& call, const zbase::Result<T>& result) {
  if (result) {
    call.resolve(Json(result.value()));
  } else {
    call.reject(result.error());
  }
}
inline void answer(Call& call, const zbase::Status<>& status) {
  if (status) {
    call.resolve(nullptr);
  } else {
    call.reject(status.error());
  }
}

// Returns true when it has taken the call over (it will answer it), false to leave it to the shell,
// which then answers that the command was not found.
using InvokeHandler = std::function<bool(std::shared_ptr<Call>)>;

// The shell's own answer texts.
std::string not_found_text(std::string_view command);
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view problem);

// ---- the application ---------------------------------------------------------------------------

namespace detail {
struct AppState;
}

class App {
 public:
  explicit App(detail::AppState* state) : state_(state) {}

  std::optional<Window> window(std::string_view label) const;
  std::vector<Window> windows() const;
  // Builds a window with its web view; fails when the label is taken or the page cannot be used.
  zbase::Result<Window> build_window(WindowSettings settings);
  // Emits an event to every page listening to it (and every native listener).
  zbase::Status<> emit(std::string_view event, const Json& payload);
  // The same with the payload given as JSON text, which pages receive as written (Json objects sort
  // their members; this keeps the order a peer expects). Fails when the text is not JSON.
  zbase::Status<> emit_text(std::string_view event, std::string_view payload_json);
  zbase::Status<> emit_to(std::string_view window_label, std::string_view event, const Json& payload);
  // Native listener of events emitted by pages or by emit(); runs on the main thread.
  void listen(std::string event, std::function<void(const Json& payload)> listener);

  // Asks the event loop to end with code; false when the loop has already ended.
  bool exit(int code);
  // The shell's clean-up outside the event loop (the windows are closed), then the process ends with code.
  [[noreturn]] void cleanup_and_exit(int code);

  template <class T>
  void manage(std::shared_ptr<T> value) {
    manage_any(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {  // nullptr when no value of T is managed
    return std::static_pointer_cast<T>(state_any(std::type_index(typeid(T))));
  }

  const Context& context() const;
  Runtime& runtime() const { return Runtime::global(); }

 private:
  void manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_any(std::type_index type) const;
  detail::AppState* state_;
};

using SetupFn = std::function<zbase::Status<>(App&)>;

class Application;

class Builder {
 public:
  Builder& context(Context context);
  Builder& invoke_handler(InvokeHandler handler);
  Builder& setup(SetupFn setup);
  // Initializes GTK on this thread (the main thread from now on) and registers the shell's parts.
  zbase::Result<std::unique_ptr<Application>> build();

 private:
  std::optional<Context> context_;
  InvokeHandler handler_;
  SetupFn setup_;
};

class Application {
 public:
  ~Application();
  App& app();
  // Runs the event loop. The setup step runs exactly once, at the loop's first event, before any
  // other; when it fails the shell stops the program. When the loop ends the process exits with the
  // loop's exit status (0 when the last window closed).
  [[noreturn]] void run();

 private:
  friend class Builder;
  Application() = default;
  std::unique_ptr<detail::AppState> state_;
};

}  // namespace zshell
