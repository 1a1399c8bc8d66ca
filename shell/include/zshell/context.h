// The application context: constant facts about the application that the shell uses.
// Built once (on a thread of its own at start), then read-only for the life of the process.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zshell/capability.h"

namespace zshell {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  // Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-pre][+build], nothing after.
  static std::optional<SemVer> parse(std::string_view text);
};

struct AppDescription {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> icon_files;
  bool global_page_api = false;  // the page API is a global object in every page
  std::optional<std::string> content_security_policy;
};

struct PackageDetails {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Embedded pages, stored Brotli-compressed; a lookup by exact key gives the decompressed bytes.
struct Asset {
  std::string_view key;
  std::string_view brotli;
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<Asset> assets);
  std::optional<std::string> get(std::string_view key) const;
  std::size_t size() const { return assets_.size(); }

 private:
  std::vector<Asset> assets_;
};

// Straight-alpha RGBA pixels, rows top to bottom.
struct Icon {
  int width = 0;
  int height = 0;
  std::string_view rgba;
};

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
};

struct PermissionManifest {
  std::map<std::string, PermissionEntry> permissions;
  std::optional<std::string> default_permission_set;  // a list of permission identifiers, if any
  std::vector<std::string> default_permissions;
  std::map<std::string, std::vector<std::string>> permission_sets;
};

struct PermissionStore {
  std::map<std::string, PermissionManifest> manifests;
  CapabilityTable capabilities;
};

struct Context {
  AppDescription description;
  AssetTable assets;
  Icon default_icon;
  std::optional<Icon> app_icon;
  std::optional<Icon> tray_icon;
  PackageDetails package;
  PermissionStore permissions;
  std::optional<std::string> page_api_script;  // present when description.global_page_api is on
};

// The shell's own page commands, by group (identifiers as the page API sends them).
struct CoreCommand {
  std::string_view group;       // "app", "event", "window", "webview"
  std::string_view identifier;  // e.g. "shell.window.is_maximized"
  bool granted_by_default;      // part of the shell's default set for its group
};
const std::vector<CoreCommand>& core_commands();

// The shell's own permission manifests for its core commands, keyed by name ("core:app", ...).
std::map<std::string, PermissionManifest> core_manifests();

// The shell's global page API script (installs the page API in the top frame).
std::string_view page_api_script();

}  // namespace zshell
