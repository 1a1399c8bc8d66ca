/*
 * Derives the permission manifest and the command grants from app_commands, so a name added there
 * gets an allow entry, a deny entry and a grant without further edits here. Every granted command
 * shares one list of windows and page origins; widening that list widens it for all of them.
 */
#include <string>

#include "app_context.h"
#include "zivek/build_config.h"
#include "zshell/shell.h"

namespace zivek {

// For example, "allow-" with "zivek_update_chunk" gives "allow-zivek-update-chunk"; the prefix is
// copied unchanged.
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  for (char c : command) name.push_back(c == '_' ? '-' : c);
  return name;
}

zshell::PermissionManifest app_permission_manifest() {
  zshell::PermissionManifest manifest;
  for (std::string_view command : app_commands) {
    std::string id = permission_name("allow-", command);
    // The key has hyphens, but the listed command keeps its underscores, as the page invokes it.
    manifest.permissions[id] = zshell::PermissionEntry{id, {std::string(command)}, {}};
  }
  for (std::string_view command : app_commands) {
    std::string id = permission_name("deny-", command);
    manifest.permissions[id] = zshell::PermissionEntry{id, {}, {std::string(command)}};
  }
  return manifest;
}

namespace {

// The pattern is dereferenced below, so a failed compile must end in stop.
zshell::LabelPattern label(std::string text) {
  auto pattern = zshell::LabelPattern::compile(text);
  if (!pattern) zshell::stop("a built-in window pattern does not compile: " + text);
  return *pattern;
}

zshell::GrantContext remote(std::string text) {
  auto pattern = zshell::AddressPattern::compile(text);
  if (!pattern) zshell::stop("a built-in address pattern does not compile: " + text);
  return zshell::GrantContext{zshell::GrantContext::Kind::Remote, std::move(*pattern)};
}

std::vector<zshell::CommandGrant> grants() {
  const std::vector<zshell::LabelPattern> windows = {label("main"), label("zivek-battle-*"), label("private-*")};
  std::vector<zshell::CommandGrant> list;
  // Local pages are matched by kind alone, so this grant carries no address pattern.
  list.push_back({zshell::GrantContext{zshell::GrantContext::Kind::Local, std::nullopt}, windows, {}, std::nullopt});
  list.push_back({remote("https://" + std::string(build::app_host)), windows, {}, std::nullopt});
  list.push_back({remote("https://" + std::string(build::second_platform_host)), windows, {}, std::nullopt});
  list.push_back({remote("https://*." + std::string(build::platform_domain)), windows, {}, std::nullopt});
  return list;
}

}  // namespace

zshell::CapabilityTable build_capability_table() {
  zshell::CapabilityTable table;
  const auto list = grants();
  for (std::string_view command : app_commands) table.allowed.emplace(std::string(command), list);
  for (const auto& core : zshell::core_commands()) {
    // Core commands that are not granted by default get no entry in the table.
    if (core.granted_by_default) table.allowed.emplace(std::string(core.identifier), list);
  }
  table.covers_app_commands = true;
  return table;
}

}  // namespace zivek
