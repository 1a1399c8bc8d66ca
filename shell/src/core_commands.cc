// The shell's own page commands and their permission manifests, one table read by code and tests.
#include <string>

#include "zshell/context.h"

namespace zshell {

namespace {

constexpr CoreCommand kCoreCommands[] = {
    {"app", "shell.app.name", true},
    {"app", "shell.app.version", true},
    {"app", "shell.app.identifier", true},
    {"app", "shell.app.shell_version", true},

    {"event", "shell.event.listen", true},
    {"event", "shell.event.unlisten", true},
    {"event", "shell.event.emit", true},
    {"event", "shell.event.emit_to", true},

    {"window", "shell.window.title", true},
    {"window", "shell.window.is_maximized", true},
    {"window", "shell.window.is_fullscreen", true},
    {"window", "shell.window.is_decorated", true},
    {"window", "shell.window.is_visible", true},
    {"window", "shell.window.is_focused", true},
    {"window", "shell.window.inner_size", true},
    {"window", "shell.window.label", true},
    {"window", "shell.window.toggle_maximize", true},
    // Window changes that exist but that no default set grants.
    {"window", "shell.window.close", false},
    {"window", "shell.window.set_title", false},
    {"window", "shell.window.hide", false},
    {"window", "shell.window.set_size", false},

    {"webview", "shell.webview.list", true},
    {"webview", "shell.webview.size", true},
};

// "shell.window.is_maximized" in group "window" -> "is-maximized".
std::string permission_suffix(const CoreCommand& command) {
  const std::string prefix = "shell." + std::string(command.group) + ".";
  std::string_view name = command.identifier;
  if (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  std::string out;
  for (char c : name) out.push_back(c == '_' ? '-' : c);
  return out;
}

}  // namespace

const std::vector<CoreCommand>& core_commands() {
  static const std::vector<CoreCommand> list(std::begin(kCoreCommands), std::end(kCoreCommands));
  return list;
}

std::map<std::string, PermissionManifest> core_manifests() {
  std::map<std::string, PermissionManifest> manifests;
  for (const CoreCommand& command : core_commands()) {
    PermissionManifest& manifest = manifests["core:" + std::string(command.group)];
    const std::string suffix = permission_suffix(command);
    const std::string allow = "allow-" + suffix;
    const std::string deny = "deny-" + suffix;
    manifest.permissions[allow] = PermissionEntry{allow, {std::string(command.identifier)}, {}};
    manifest.permissions[deny] = PermissionEntry{deny, {}, {std::string(command.identifier)}};
    if (command.granted_by_default) manifest.default_permissions.push_back(allow);
  }
  return manifests;
}

}  // namespace zshell
