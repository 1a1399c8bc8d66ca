// The shell's own page commands: one table of name, permission group, default grant and handler, read
// by admission (is this a core command?), by the runner and by the permission manifests, so that a
// command cannot be runnable without a manifest or listed without a body.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "core_commands.h"
#include "zshell/context.h"

namespace zshell {

namespace detail {

namespace {

constexpr std::string_view shell_version = "1.0.0";

// The one shape in which a size reaches the page, shared by shell.window.inner_size and
// shell.webview.size.
Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

// ---- app ----

void app_name(CoreCall& c) { c.call.resolve(c.app.context.description.product_name); }
void app_version(CoreCall& c) { c.call.resolve(c.app.context.description.version); }
void app_identifier(CoreCall& c) { c.call.resolve(c.app.context.description.identifier); }
void app_shell_version(CoreCall& c) { c.call.resolve(std::string(shell_version)); }

// ---- event ----

void event_listen(CoreCall& c) {
  // Each argument is read and checked before anything changes, and the first bad one ends the call
  // with its own error. The early return matters, because a call gets exactly one answer.
  auto event = c.call.arg<std::string>("event");
  if (!event) return c.call.reject(event.error());
  auto id = c.call.arg<std::uint64_t>("handler");
  if (!id) return c.call.reject(id.error());
  // The page picks the id and gets the same number back. The entry also records the calling
  // document, so deliver_event can address that document and not just its window. Duplicates are
  // not filtered: listening twice with the same event and id stores two entries, and each gets its
  // own message.
  c.app.page_listeners.push_back(PageListener{c.ref, c.call.document(), *event, *id});
  c.call.resolve(*id);
}

void event_unlisten(CoreCall& c) {
  auto event = c.call.arg<std::string>("event");
  if (!event) return c.call.reject(event.error());
  auto id = c.call.arg<std::uint64_t>("id");
  if (!id) return c.call.reject(id.error());
  // An entry goes only when window, document, event and id all match, so one document cannot
  // remove another's listener by guessing its id. Duplicates go together. A listener whose window
  // is gone locks to null and does not match here; forget_page_listeners clears those.
  std::erase_if(c.app.page_listeners, [&](const PageListener& l) {
    return l.window.lock() == c.ref && l.document == c.call.document() && l.event == *event && l.id == *id;
  });
  // Also the answer when nothing matched, so unlistening twice is not an error.
  c.call.resolve(nullptr);
}

// To every listener, or (emit_to) only to those of the target window, which must exist.
void emit(CoreCall& c, bool to_target) {
  std::optional<std::string> target;
  if (to_target) {
    auto t = c.call.arg<std::string>("target");
    if (!t) return c.call.reject(t.error());
    target = *t;
  }
  auto event = c.call.arg<std::string>("event");
  if (!event) return c.call.reject(event.error());
  // Two layers: the outer one fails when the argument cannot be read, the inner optional is empty
  // when the page sent no payload. In the latter case listeners receive JSON null.
  auto payload = c.call.optional_arg<Json>("payload");
  if (!payload) return c.call.reject(payload.error());
  const Json value = payload->value_or(Json(nullptr));
  if (target) {
    bool found = false;
    {
      // The lock covers the lookup alone and is released before deliver_event, which may run
      // arbitrary native listeners; holding windows_mutex across those could deadlock if one of
      // them needs it.
      std::lock_guard lock(c.app.windows_mutex);
      found = c.app.windows.count(*target) != 0;
    }
    if (!found) return c.call.reject("window not found");
  }
  // A null target means every window and also the program's native listeners; with a target,
  // deliver_event returns before the native ones. Native listeners run inside this call, so if one
  // throws, handle_message rejects the call and the resolve below is not reached.
  deliver_event(c.app, target ? &*target : nullptr, *event, value);
  c.call.resolve(nullptr);
}

void event_emit(CoreCall& c) { emit(c, false); }
void event_emit_to(CoreCall& c) { emit(c, true); }

// ---- window ----

// A handle of its own: the window's changes are not const.
Window window_of(CoreCall& c) { return c.call.window(); }

void window_label(CoreCall& c) { c.call.resolve(window_of(c).label()); }
void window_title(CoreCall& c) { answer(c.call, window_of(c).title()); }
void window_is_maximized(CoreCall& c) { answer(c.call, window_of(c).is_maximized()); }
void window_is_fullscreen(CoreCall& c) { answer(c.call, window_of(c).is_fullscreen()); }
void window_is_decorated(CoreCall& c) { answer(c.call, window_of(c).is_decorated()); }
void window_is_visible(CoreCall& c) { answer(c.call, window_of(c).is_visible()); }
void window_is_focused(CoreCall& c) { answer(c.call, window_of(c).is_focused()); }

void window_inner_size(CoreCall& c) {
  // Unlike the getters above, the pair needs converting to JSON, so failure is handled here
  // instead of in answer.
  auto size = window_of(c).inner_size();
  if (!size) return c.call.reject(size.error());
  c.call.resolve(size_json(size->first, size->second));
}

void window_toggle_maximize(CoreCall& c) { answer(c.call, window_of(c).toggle_maximize()); }
void window_close(CoreCall& c) { answer(c.call, window_of(c).close()); }
void window_hide(CoreCall& c) { answer(c.call, window_of(c).hide()); }

void window_set_title(CoreCall& c) {
  auto title = c.call.arg<std::string>("title");
  if (!title) return c.call.reject(title.error());
  answer(c.call, window_of(c).set_title(*title));
}

void window_set_size(CoreCall& c) {
  auto width = c.call.arg<std::uint64_t>("width");
  if (!width) return c.call.reject(width.error());
  auto height = c.call.arg<std::uint64_t>("height");
  if (!height) return c.call.reject(height.error());
  // The bounds are tested on the 64-bit values, before the casts below. With at most 100000 each,
  // both fit an int; without the test, 4294967297 could be narrowed to 1 and pass as a size.
  if (*width == 0 || *height == 0 || *width > 100000 || *height > 100000) {
    return c.call.reject("command " + c.call.command() + ": the size is out of range");
  }
  answer(c.call, window_of(c).set_inner_size(static_cast<int>(*width), static_cast<int>(*height)));
}

// ---- webview ----

void webview_list(CoreCall& c) {
  Json list = Json::array();
  // Each window yields one entry whose webview label equals the window label, in line with
  // handle_message, which uses the window's label for both.
  for (const Window& w : c.app.app.windows()) list.push_back(Json{{"label", w.label()}, {"window", w.label()}});
  c.call.resolve(std::move(list));
}

void webview_size(CoreCall& c) {
  // This handler reads the widget directly instead of going through a Window handle, so it must
  // check for itself that the window still exists before touching webview.
  if (!c.ref->alive()) return c.call.reject("window not found");
  GtkAllocation allocation;
  // This is the space GTK gave the web view widget, which can be smaller than the window when
  // other widgets share it.
  gtk_widget_get_allocation(GTK_WIDGET(c.ref->webview), &allocation);
  c.call.resolve(size_json(allocation.width, allocation.height));
}

// Ties a command's public description to its body. A plain function pointer keeps the table
// constexpr, so handlers must be free functions taking a CoreCall.
struct Row {
  CoreCommand command;
  void (*run)(CoreCall&);
};

// The count must be changed along with the rows: too small does not compile, while too large would
// leave a trailing entry with a null run. The boolean is granted_by_default and affects only the
// default set in core_manifests.
constexpr std::array<Row, 23> rows = {{
    {{"app", "shell.app.name", true}, app_name},
    {{"app", "shell.app.version", true}, app_version},
    {{"app", "shell.app.identifier", true}, app_identifier},
    {{"app", "shell.app.shell_version", true}, app_shell_version},

    {{"event", "shell.event.listen", true}, event_listen},
    {{"event", "shell.event.unlisten", true}, event_unlisten},
    {{"event", "shell.event.emit", true}, event_emit},
    {{"event", "shell.event.emit_to", true}, event_emit_to},

    {{"window", "shell.window.title", true}, window_title},
    {{"window", "shell.window.is_maximized", true}, window_is_maximized},
    {{"window", "shell.window.is_fullscreen", true}, window_is_fullscreen},
    {{"window", "shell.window.is_decorated", true}, window_is_decorated},
    {{"window", "shell.window.is_visible", true}, window_is_visible},
    {{"window", "shell.window.is_focused", true}, window_is_focused},
    {{"window", "shell.window.inner_size", true}, window_inner_size},
    {{"window", "shell.window.label", true}, window_label},
    {{"window", "shell.window.toggle_maximize", true}, window_toggle_maximize},
    // Window changes that exist but that no default set grants.
    {{"window", "shell.window.close", false}, window_close},
    {{"window", "shell.window.set_title", false}, window_set_title},
    {{"window", "shell.window.hide", false}, window_hide},
    {{"window", "shell.window.set_size", false}, window_set_size},

    {{"webview", "shell.webview.list", true}, webview_list},
    {{"webview", "shell.webview.size", true}, webview_size},
}};

// "shell.window.is_maximized" in group "window" -> "is-maximized".
std::string permission_suffix(const CoreCommand& command) {
  // For "shell.event.emit_to" in group "event" the prefix is "shell.event.", leaving "emit_to" and
  // so "emit-to". An identifier that lacks its group's prefix keeps its full name.
  const std::string prefix = "shell." + std::string(command.group) + ".";
  std::string_view name = command.identifier;
  if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  std::string out;
  for (char c : name) out.push_back(c == '_' ? '-' : c);
  return out;
}

}  // namespace

CoreRunner find_core_command(std::string_view command) {
  for (const Row& row : rows) {
    // The match is exact and case-sensitive. A non-null result also makes handle_message consult
    // the capability table, even for the application's own pages.
    if (row.command.identifier == command) return row.run;
  }
  return nullptr;
}

}  // namespace detail

const std::vector<CoreCommand>& core_commands() {
  // Built once, on first use, and kept for the life of the program, so callers may hold the
  // reference. The order is that of the table.
  static const std::vector<CoreCommand> list = [] {
    std::vector<CoreCommand> out;
    for (const detail::Row& row : detail::rows) out.push_back(row.command);
    return out;
  }();
  return list;
}

std::map<std::string, PermissionManifest> core_manifests() {
  std::map<std::string, PermissionManifest> manifests;
  for (const CoreCommand& command : core_commands()) {
    // The first command of a group creates its manifest, later ones add to it: all the window
    // commands end up under "core:window".
    PermissionManifest& manifest = manifests["core:" + std::string(command.group)];
    const std::string suffix = detail::permission_suffix(command);
    const std::string allow = "allow-" + suffix;
    const std::string deny = "deny-" + suffix;
    manifest.permissions[allow] = PermissionEntry{allow, {std::string(command.identifier)}, {}};
    manifest.permissions[deny] = PermissionEntry{deny, {}, {std::string(command.identifier)}};
    // For shell.window.close both allow-close and deny-close exist, but allow-close stays out of
    // the defaults and has to be granted by name.
    if (command.granted_by_default) manifest.default_permissions.push_back(allow);
  }
  return manifests;
}

}  // namespace zshell
