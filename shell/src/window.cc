// Windows kept by label, one web view each, and the Window handle's operations.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <tuple>

#include "envelope.h"
#include "shell_state.h"
#include "zshell/gobject.h"
#include "zurl/url.h"

namespace zshell {

namespace detail {

namespace {

void notify(WindowRef& ref, const WindowEvent& event) {
  // Listeners may add listeners or close the window: walk a copy.
  const auto listeners = ref.listeners;
  for (const auto& listener : listeners) listener(event);
}

void apply_icon(AppState& app, GtkWindow* window) {
  const Icon& icon = app.context.app_icon ? *app.context.app_icon : app.context.default_icon;
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return;
  }
  // The pixels are constant data that outlives every window, so the pixbuf only borrows them.
  OwnedObject<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()),
                                                         GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                         icon.width * 4, nullptr, nullptr));
  if (!pixbuf) return;
  gtk_window_set_icon(window, pixbuf.get());
}

// ---- signal callbacks: thin, they hand over to the window's state (which each connection keeps) ----

gboolean on_delete(WindowRef& ref) {
  WindowEvent event;
  event.kind = WindowEvent::Kind::CloseRequested;
  notify(ref, event);
  return FALSE;  // go on and destroy the window
}

gboolean on_focus(GdkEventFocus* focus, WindowRef& ref) {
  WindowEvent event;
  event.kind = WindowEvent::Kind::Focused;
  event.focused = focus->in != 0;
  notify(ref, event);
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, WindowRef& ref) {
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const bool resized = width != ref.last_width || height != ref.last_height;
  const bool moved = x != ref.last_x || y != ref.last_y;
  ref.last_x = x;
  ref.last_y = y;
  ref.last_width = width;
  ref.last_height = height;
  if (ref.pending_size == std::make_pair(width, height)) ref.pending_size.reset();
  if (resized) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Resized;
    notify(ref, event);
  }
  if (moved) {
    WindowEvent event;
    event.kind = WindowEvent::Kind::Moved;
    notify(ref, event);
  }
  return FALSE;
}

gboolean on_window_state(GdkEventWindowState* state, WindowRef& ref) {
  ref.fullscreen = (state->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// ref is a copy: the connection that holds the other one may go while this runs.
void on_destroy(std::shared_ptr<WindowRef> ref) {
  if (!ref->window) return;
  AppState& app = *ref->app;
  ref->window = nullptr;
  ref->webview = nullptr;
  forget_page_listeners(app, ref.get());
  WindowEvent event;
  event.kind = WindowEvent::Kind::Destroyed;
  notify(*ref, event);
  ref->listeners.clear();
  bool none_left = false;
  {
    std::lock_guard lock(app.windows_mutex);
    const auto it = app.windows.find(ref->label);
    if (it != app.windows.end() && it->second == ref) app.windows.erase(it);
    none_left = app.windows.empty();
  }
  if (none_left) quit_loop(app, 0);
}

void on_load_changed(WebKitLoadEvent load_event, WindowRef& ref) {
  switch (load_event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED:
      // A new document: the listeners of the old one are gone with it.
      forget_page_listeners(*ref.app, &ref);
      ref.crash_reloads = 0;
      break;
    case WEBKIT_LOAD_FINISHED: {
      auto hooks = std::move(ref.load_finished_hooks);
      ref.load_finished_hooks.clear();
      for (auto& hook : hooks) hook();
      break;
    }
  }
}

// A web process that died leaves an empty view: load its page again, a few times at most before a
// document commits again (a page that kills its process at every load is not retried for ever).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, WindowRef& ref) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || ref.crash_reloads >= 3) return;
  ++ref.crash_reloads;
  webkit_web_view_reload(view);
}

zbase::Result<std::string> page_address(const WindowSettings& settings) {
  if (settings.page_kind == WindowSettings::PageKind::Local) {
    std::string_view path = settings.page;
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty()) return zbase::fail("the window's own page has no path");
    return own_page_address(path);
  }
  auto parsed = zurl::Url::parse(settings.page);
  if (!parsed) return zbase::fail("the window's page is not a valid address: " + settings.page);
  return parsed->href();
}

// ---- the shown document's address ----

// Kept on the web view itself, so that web views made without the shell can be watched too.
struct ShownAddress {
  std::string committed;  // the document shown; empty before the first commit
  bool pending = false;   // a load has been asked for or has started, and has not committed or ended
};

constexpr const char* shown_key = "zshell-shown-address";

ShownAddress* shown_of(WebKitWebView* view) {
  return static_cast<ShownAddress*>(g_object_get_data(G_OBJECT(view), shown_key));
}

bool same_origin(std::string_view a, std::string_view b) {
  auto x = zurl::Url::parse(a);
  auto y = zurl::Url::parse(b);
  return x && y && x->origin() != "null" && x->origin() == y->origin();
}

void on_shown_load(WebKitWebView* view, WebKitLoadEvent event, ShownAddress* shown) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
    case WEBKIT_LOAD_REDIRECTED:
      shown->pending = true;
      break;
    case WEBKIT_LOAD_COMMITTED: {
      const char* address = webkit_web_view_get_uri(view);
      shown->committed = address ? address : "";
      shown->pending = false;
      break;
    }
    case WEBKIT_LOAD_FINISHED:
      // Also after a load that failed or was stopped: the old document stays, and so does its address.
      shown->pending = false;
      break;
  }
}

// The view's address also moves to the target of a load that has only been asked for
// (webkit_web_view_load_uri changes it before the load has even started) and back when that load is
// stopped. Only same-document navigations (history.pushState, fragments) are taken from here, and
// only within the shown document's origin, so no pending load can lend its address to the old page.
void on_shown_address_changed(WebKitWebView* view, ShownAddress* shown) {
  if (shown->pending || shown->committed.empty()) return;
  const char* address = webkit_web_view_get_uri(view);
  if (address && same_origin(shown->committed, address)) shown->committed = address;
}

}  // namespace

void start_load(WebKitWebView* view, const std::string& address) {
  // Marked before the view reports anything of it.
  if (ShownAddress* shown = shown_of(view)) shown->pending = true;
  webkit_web_view_load_uri(view, address.c_str());
}

zbase::Result<Window> build_window_on_main(AppState& app, WindowSettings settings) {
  if (settings.label.empty()) return zbase::fail("a window needs a label");
  {
    std::lock_guard lock(app.windows_mutex);
    if (app.windows.count(settings.label)) return zbase::fail("a window with the label " + settings.label + " already exists");
  }
  auto address = page_address(settings);
  if (!address) return zbase::fail(address.error());

  auto ref = std::make_shared<WindowRef>();
  ref->label = settings.label;
  ref->app = &app;

  // Our page API is not among these: the web-process extension installs it before any script runs.
  OwnedObject<WebKitUserContentManager> content(webkit_user_content_manager_new());
  for (const std::string& text : settings.init_scripts) {
    Owner<WebKitUserScript, webkit_user_script_unref> script(webkit_user_script_new(
        text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
        nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context,
                                            "user-content-manager", content.get(), nullptr));
  content.reset();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  ref->window = window;
  ref->webview = WEBKIT_WEB_VIEW(view);

  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, settings.title.c_str());
  gtk_window_set_default_size(win, settings.width, settings.height);
  if (settings.min_width || settings.min_height) {
    gtk_widget_set_size_request(view, settings.min_width.value_or(-1), settings.min_height.value_or(-1));
  }
  gtk_window_set_decorated(win, settings.decorated);
  gtk_window_set_resizable(win, settings.resizable);
  gtk_window_set_focus_on_map(win, settings.focused);
  apply_icon(app, win);
  if (settings.maximized) gtk_window_maximize(win);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);

  zshell::connect(window, "delete-event", [ref](GtkWidget*, GdkEvent*) -> gboolean { return on_delete(*ref); });
  for (const char* signal : {"focus-in-event", "focus-out-event"}) {
    zshell::connect(window, signal, [ref](GtkWidget*, GdkEventFocus* focus) -> gboolean { return on_focus(focus, *ref); });
  }
  zshell::connect(window, "configure-event",
                  [ref](GtkWidget* widget, GdkEventConfigure*) -> gboolean { return on_configure(widget, *ref); });
  zshell::connect(window, "window-state-event",
                  [ref](GtkWidget*, GdkEventWindowState* state) -> gboolean { return on_window_state(state, *ref); });
  zshell::connect(window, "destroy", [ref](GtkWidget*) { on_destroy(ref); });
  watch_shown_address(WEBKIT_WEB_VIEW(view));
  zshell::connect(WEBKIT_WEB_VIEW(view), "load-changed",
                  [ref](WebKitWebView*, WebKitLoadEvent load_event) { on_load_changed(load_event, *ref); });
  zshell::connect(WEBKIT_WEB_VIEW(view), "web-process-terminated",
                  [ref](WebKitWebView* webview, WebKitWebProcessTerminationReason reason) {
                    on_web_process_terminated(webview, reason, *ref);
                  });
  attach_page_channel(app, ref);

  {
    std::lock_guard lock(app.windows_mutex);
    app.windows.emplace(ref->label, ref);
  }
  if (settings.webview_focused) gtk_widget_grab_focus(view);
  start_load(ref->webview, *address);
  if (settings.visible) gtk_widget_show(window);
  return Window(ref);
}

void destroy_all_windows(AppState& app) {
  std::vector<std::shared_ptr<WindowRef>> all;
  {
    std::lock_guard lock(app.windows_mutex);
    for (const auto& [label, ref] : app.windows) all.push_back(ref);
  }
  // Closing the last one would ask the loop to end again; the exit code is already decided.
  app.exit_requested = true;
  for (const auto& ref : all) {
    if (ref->window) gtk_widget_destroy(ref->window);
  }
}

}  // namespace detail

void watch_shown_address(WebKitWebView* view) {
  if (detail::shown_of(view)) return;
  auto* shown = new detail::ShownAddress;
  g_object_set_data_full(G_OBJECT(view), detail::shown_key, shown,
                         [](gpointer p) { delete static_cast<detail::ShownAddress*>(p); });
  // shown belongs to the view (above), and both handlers go with the view.
  zshell::connect(view, "load-changed",
                  [shown](WebKitWebView* v, WebKitLoadEvent event) { detail::on_shown_load(v, event, shown); });
  zshell::connect(view, "notify::uri",
                  [shown](WebKitWebView* v, GParamSpec*) { detail::on_shown_address_changed(v, shown); });
}

std::optional<std::string> shown_address(WebKitWebView* view) {
  const detail::ShownAddress* shown = detail::shown_of(view);
  if (!shown || shown->committed.empty()) return std::nullopt;
  return shown->committed;
}

// ---- Window -------------------------------------------------------------------------------------

namespace {

constexpr std::string_view window_gone = "window not found";
constexpr std::string_view loop_gone = "the event loop is not running";

// Runs fn with the live window on the main thread.
template <class T, class Fn>
zbase::Result<T> with_window(const std::shared_ptr<detail::WindowRef>& ref, Fn fn) {
  std::optional<zbase::Result<T>> result;
  const bool ran = run_on_main([&] {
    if (!ref || !ref->alive()) {
      result.emplace(zbase::fail(std::string(window_gone)));
      return;
    }
    result.emplace(fn(*ref, GTK_WINDOW(ref->window)));
  });
  if (!ran || !result) return zbase::fail(std::string(loop_gone));
  return std::move(*result);
}

template <class Fn>
zbase::Status<> with_window_status(const std::shared_ptr<detail::WindowRef>& ref, Fn fn) {
  auto result = with_window<bool>(ref, [&](detail::WindowRef& r, GtkWindow* w) -> zbase::Result<bool> {
    zbase::Status<> s = fn(r, w);
    if (!s) return zbase::fail(s.error());
    return true;
  });
  if (!result) return zbase::fail(result.error());
  return {};
}

}  // namespace

const std::string& Window::label() const {
  static const std::string none;
  return ref_ ? ref_->label : none;
}

zbase::Result<std::string> Window::address() const {
  return with_window<std::string>(ref_, [](detail::WindowRef& r, GtkWindow*) -> zbase::Result<std::string> {
    return shown_address(r.webview).value_or(std::string());
  });
}

zbase::Result<std::string> Window::title() const {
  return with_window<std::string>(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Result<std::string> {
    const char* title = gtk_window_get_title(w);
    return std::string(title ? title : "");
  });
}

zbase::Result<bool> Window::is_maximized() const {
  return with_window<bool>(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Result<bool> { return gtk_window_is_maximized(w) != 0; });
}

zbase::Result<bool> Window::is_fullscreen() const {
  return with_window<bool>(ref_, [](detail::WindowRef& r, GtkWindow*) -> zbase::Result<bool> { return r.fullscreen; });
}

zbase::Result<bool> Window::is_decorated() const {
  return with_window<bool>(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Result<bool> { return gtk_window_get_decorated(w) != 0; });
}

zbase::Result<bool> Window::is_visible() const {
  return with_window<bool>(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(w)) != 0;
  });
}

zbase::Result<bool> Window::is_focused() const {
  return with_window<bool>(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Result<bool> { return gtk_window_is_active(w) != 0; });
}

zbase::Result<std::pair<int, int>> Window::inner_size() const {
  return with_window<std::pair<int, int>>(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Result<std::pair<int, int>> {
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    return std::make_pair(width, height);
  });
}

zbase::Status<> Window::show() {
  return with_window_status(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Status<> {
    gtk_widget_show(GTK_WIDGET(w));
    return {};
  });
}

zbase::Status<> Window::hide() {
  return with_window_status(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Status<> {
    gtk_widget_hide(GTK_WIDGET(w));
    return {};
  });
}

zbase::Status<> Window::focus() {
  return with_window_status(ref_, [](detail::WindowRef& r, GtkWindow* w) -> zbase::Status<> {
    gtk_window_present(w);
    gtk_widget_grab_focus(GTK_WIDGET(r.webview));
    return {};
  });
}

zbase::Status<> Window::close() {
  return with_window_status(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Status<> {
    gtk_window_close(w);
    return {};
  });
}

zbase::Status<> Window::maximize() {
  return with_window_status(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Status<> {
    gtk_window_maximize(w);
    return {};
  });
}

zbase::Status<> Window::unmaximize() {
  return with_window_status(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Status<> {
    gtk_window_unmaximize(w);
    return {};
  });
}

zbase::Status<> Window::toggle_maximize() {
  return with_window_status(ref_, [](detail::WindowRef&, GtkWindow* w) -> zbase::Status<> {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
    return {};
  });
}

zbase::Status<> Window::set_fullscreen(bool on) {
  return with_window_status(ref_, [on](detail::WindowRef&, GtkWindow* w) -> zbase::Status<> {
    if (on) {
      gtk_window_fullscreen(w);
    } else {
      gtk_window_unfullscreen(w);
    }
    return {};
  });
}

zbase::Status<> Window::set_decorated(bool on) {
  return with_window_status(ref_, [on](detail::WindowRef&, GtkWindow* w) -> zbase::Status<> {
    gtk_window_set_decorated(w, on);
    return {};
  });
}

zbase::Status<> Window::set_inner_size(int width, int height) {
  if (width <= 0 || height <= 0) return zbase::fail("the inner size must be positive");
  return with_window_status(ref_, [width, height](detail::WindowRef& r, GtkWindow* w) -> zbase::Status<> {
    // GTK keeps the window at least at its minimum, whatever is asked.
    GtkRequisition least{};
    gtk_widget_get_preferred_size(GTK_WIDGET(w), &least, nullptr);
    r.pending_size = std::make_pair(std::max(width, least.width), std::max(height, least.height));
    gtk_window_resize(w, width, height);
    return {};
  });
}

zbase::Status<> Window::center() {
  return with_window_status(ref_, [](detail::WindowRef& r, GtkWindow* w) -> zbase::Status<> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return zbase::fail("no monitor to centre the window on");
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // Centre on the size the window is about to take, not on the one GTK still reports (of a maximized
    // or full-screen window, the whole screen).
    int width = 0, height = 0;
    if (r.pending_size) {
      std::tie(width, height) = *r.pending_size;
    } else {
      gtk_window_get_size(w, &width, &height);
    }
    gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
  });
}

zbase::Status<> Window::set_title(std::string title) {
  return with_window_status(ref_, [&title](detail::WindowRef&, GtkWindow* w) -> zbase::Status<> {
    gtk_window_set_title(w, title.c_str());
    return {};
  });
}

zbase::Status<> Window::navigate(std::string address) {
  auto parsed = zurl::Url::parse(address);
  if (!parsed) return zbase::fail("not a valid address: " + address);
  return with_window_status(ref_, [&parsed](detail::WindowRef& r, GtkWindow*) -> zbase::Status<> {
    detail::start_load(r.webview, parsed->href());
    return {};
  });
}

zbase::Status<> Window::clear_browsing_data() {
  // The clearing itself is asynchronous. A caller off the main thread waits for it, so that what it
  // does next (typically a navigation) finds the data gone; the main thread cannot wait and only starts it.
  struct Wait {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ok = false;
    std::string error;
  };
  auto wait = std::make_shared<Wait>();
  const bool waiting = !on_main_thread();
  zbase::Status<> started = with_window_status(ref_, [wait](detail::WindowRef& r, GtkWindow*) -> zbase::Status<> {
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(r.webview);
    if (!manager) return zbase::fail("the web view has no website data manager");
    auto* hold = new std::shared_ptr<Wait>(wait);
    webkit_website_data_manager_clear(
        manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::shared_ptr<Wait> w = *static_cast<std::shared_ptr<Wait>*>(data);
          delete static_cast<std::shared_ptr<Wait>*>(data);
          OwnedError err;
          const bool ok =
              webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, err.out());
          std::lock_guard lock(w->mutex);
          w->done = true;
          w->ok = ok;
          if (err) w->error = err->message;
          w->cv.notify_all();
        },
        hold);
    return {};
  });
  if (!started || !waiting) return started;
  std::unique_lock lock(wait->mutex);
  // Bounded: should the loop end meanwhile, the callback never comes.
  if (!wait->cv.wait_for(lock, std::chrono::seconds(10), [&] { return wait->done; })) {
    return zbase::fail("clearing the browsing data did not finish");
  }
  if (!wait->ok) return zbase::fail("clearing the browsing data failed: " + wait->error);
  return {};
}

zbase::Status<> Window::with_webview(std::function<void(WebKitWebView*)> fn) {
  return with_window_status(ref_, [&fn](detail::WindowRef& r, GtkWindow*) -> zbase::Status<> {
    fn(r.webview);
    return {};
  });
}

zbase::Status<> Window::on_event(std::function<void(const WindowEvent&)> listener) {
  return with_window_status(ref_, [&listener](detail::WindowRef& r, GtkWindow*) -> zbase::Status<> {
    r.listeners.push_back(std::move(listener));
    return {};
  });
}

}  // namespace zshell
