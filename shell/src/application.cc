// The application: GTK start, the event loop with its setup step, the App handle, managed state and
// events.
//
// A plain gtk_init + GMainLoop on purpose: a GtkApplication would register a unique name on the
// session bus by default, and a second process of the program must run on its own.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

#include "zbase/json_reader.h"
#include "main_thread.h"
#include "shell_state.h"
#include "zshell/gobject.h"

namespace zshell {

namespace detail {

void quit_loop(AppState& app, int code) {
  if (!app.exit_requested) {
    app.exit_requested = true;
    app.exit_code = code;
  }
  if (app.loop) g_main_loop_quit(app.loop);
}

}  // namespace detail

namespace {

// Ends the process without running static destructors: detached threads of the run time and of the
// program may still be running and use them.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  _exit(code);
}

// Where the shell's web-process extension is: an executable inside the build tree takes the one built
// beside it, any other (an installed program) the installed one. Both paths are set by CMake.
std::string web_extension_directory() {
  const OwnedText exe(g_file_read_link("/proc/self/exe", nullptr));
  const std::string self = exe ? exe.get() : "";
  // Both sides resolved, so that a build tree reached through a symbolic link still counts.
  char* tree = realpath(ZSHELL_BUILD_TREE, nullptr);
  const std::string build = std::string(tree ? tree : ZSHELL_BUILD_TREE) + "/";
  std::free(tree);
  if (self.compare(0, build.size(), build) == 0) return ZSHELL_WEB_EXTENSION_BUILD_DIR;
  return ZSHELL_WEB_EXTENSION_INSTALL_DIR;
}

// Our extension gives the top frame of every page the page API, with the calling document's address
// read in the web process at each call (page_channel.cc, shell/webext/page_extension.cc).
zbase::Status<> install_page_extension(WebKitWebContext* context, const std::string& script) {
  const std::string dir = web_extension_directory();
  const std::string module = dir + "/" ZSHELL_WEB_EXTENSION_FILE;
  if (!g_file_test(module.c_str(), G_FILE_TEST_IS_REGULAR)) {
    return zbase::fail("the shell's web-process extension is missing: " + module);
  }
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  // Should the web process ever run in WebKit's sandbox, the extension must be readable in it.
  webkit_web_context_add_path_to_sandbox(context, dir.c_str(), TRUE);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(ss)", ZSHELL_PAGE_PROTOCOL, script.c_str()));
  return {};
}

gboolean run_setup(gpointer data) {
  auto* state = static_cast<detail::AppState*>(data);
  if (state->setup) {
    zbase::Status<> status = state->setup(state->app);
    if (!status) stop("the setup step failed: " + status.error());
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

// ---- Builder ------------------------------------------------------------------------------------

Builder& Builder::context(Context context) {
  context_ = std::move(context);
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupFn setup) {
  setup_ = std::move(setup);
  return *this;
}

zbase::Result<std::unique_ptr<Application>> Builder::build() {
  if (!context_) return zbase::fail("no application context was given");
  if (!gtk_init_check(nullptr, nullptr)) return zbase::fail("cannot open display");
  detail::set_main_thread();

  auto state = std::make_unique<detail::AppState>();
  state->context = std::move(*context_);
  context_.reset();
  state->handler = std::move(handler_);
  state->setup = std::move(setup_);
  state->web_context = webkit_web_context_get_default();
  if (state->context.page_api_script) {
    if (zbase::Status<> installed = install_page_extension(state->web_context, *state->context.page_api_script); !installed) {
      return zbase::fail(installed.error());
    }
  }
  detail::register_asset_scheme(*state);
  Runtime::global();

  std::unique_ptr<Application> application(new Application);
  application->state_ = std::move(state);
  return application;
}

// ---- Application ----------------------------------------------------------------------------------

Application::~Application() = default;

App& Application::app() { return state_->app; }

void Application::run() {
  detail::AppState& state = *state_;
  state.loop = g_main_loop_new(nullptr, FALSE);
  // The setup step is the loop's first event: a source more urgent than anything GTK, WebKit or
  // run_on_main queue, attached before the loop runs.
  {
    const OwnedSource setup(g_idle_source_new());
    g_source_set_priority(setup.get(), G_PRIORITY_HIGH - 100);
    g_source_set_callback(setup.get(), run_setup, &state, nullptr);
    g_source_attach(setup.get(), nullptr);
  }

  detail::main_loop_started();
  g_main_loop_run(state.loop);
  detail::main_loop_ended();
  detail::destroy_all_windows(state);
  end_process(state.exit_code);
}

// ---- App ----------------------------------------------------------------------------------------

std::optional<Window> App::window(std::string_view label) const {
  std::lock_guard lock(state_->windows_mutex);
  const auto it = state_->windows.find(label);
  if (it == state_->windows.end()) return std::nullopt;
  return Window(it->second);
}

std::vector<Window> App::windows() const {
  std::lock_guard lock(state_->windows_mutex);
  std::vector<Window> out;
  out.reserve(state_->windows.size());
  for (const auto& [label, ref] : state_->windows) out.emplace_back(ref);
  return out;
}

zbase::Result<Window> App::build_window(WindowSettings settings) {
  std::optional<zbase::Result<Window>> result;
  const bool ran = run_on_main([&] { result.emplace(detail::build_window_on_main(*state_, std::move(settings))); });
  if (!ran || !result) return zbase::fail("the event loop is not running");
  return std::move(*result);
}

zbase::Status<> App::emit(std::string_view event, const Json& payload) {
  const bool ran = run_on_main([&] { detail::deliver_event(*state_, nullptr, event, payload); });
  if (!ran) return zbase::fail("the event loop is not running");
  return {};
}

zbase::Status<> App::emit_text(std::string_view event, std::string_view payload_json) {
  // Checked here so that only JSON ever reaches a page's script as the payload expression.
  auto payload = payload_json.find('\0') == std::string_view::npos ? zbase::read_json(payload_json) : std::nullopt;
  if (!payload) return zbase::fail("the event payload is not JSON");
  const bool ran = run_on_main([&] { detail::deliver_event(*state_, nullptr, event, *payload, payload_json); });
  if (!ran) return zbase::fail("the event loop is not running");
  return {};
}

zbase::Status<> App::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
  const std::string label(window_label);
  bool found = false;
  const bool ran = run_on_main([&] {
    {
      std::lock_guard lock(state_->windows_mutex);
      found = state_->windows.count(label) != 0;
    }
    if (found) detail::deliver_event(*state_, &label, event, payload);
  });
  if (!ran) return zbase::fail("the event loop is not running");
  if (!found) return zbase::fail("window not found");
  return {};
}

void App::listen(std::string event, std::function<void(const Json& payload)> listener) {
  std::lock_guard lock(state_->native_mutex);
  state_->native_listeners[std::move(event)].push_back(std::move(listener));
}

bool App::exit(int code) {
  return run_on_main([&] { detail::quit_loop(*state_, code); });
}

void App::cleanup_and_exit(int code) {
  // Off the main thread GTK must not be touched; the process's end closes the windows with it.
  if (on_main_thread()) detail::destroy_all_windows(*state_);
  end_process(code);
}

void App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_->managed_mutex);
  state_->managed[type] = std::move(value);
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard lock(state_->managed_mutex);
  const auto it = state_->managed.find(type);
  return it == state_->managed.end() ? nullptr : it->second;
}

const Context& App::context() const { return state_->context; }

}  // namespace zshell
