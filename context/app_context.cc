/*
 * Gathers the built-in page, icon, names, version and permission tables into one zshell::Context.
 * The asset table is passed in by the caller, so a program such as a benchmark can run its own
 * page under the same identity and command grants.
 */
#include "app_context.h"

#include "embedded/zivek_embedded_icon_32.h"
#include "embedded/zivek_embedded_index_html.h"
#include "zshell/shell.h"

namespace zivek {

zshell::AssetTable app_asset_table() {
  return zshell::AssetTable({zshell::Asset{"/index.html", embedded::index_html}});
}

zshell::Icon default_window_icon() {
  // Checked at build time: 32 * 32 * 4 = 4096 bytes, four per pixel.
  static_assert(embedded::icon_32.size() == 32 * 32 * 4, "the default icon is 32x32 RGBA");
  return zshell::Icon{embedded::icon_32_width, embedded::icon_32_height, embedded::icon_32};
}

zshell::Context build_app_context(zshell::AssetTable assets) {
  zshell::Context context;
  auto& d = context.description;
  d.product_name = "Zivek-referral";
  d.version = "1.1.0";
  d.identifier = "io.zivek.desktop.referral";
  d.frontend_dist = "../dist-stub";
  d.icon_files = {"desktop-icons/32x32.png", "desktop-icons/128x128.png", "desktop-icons/128x128@2x.png",
                  "desktop-icons/icon.png", "desktop-icons/icon.ico"};
  d.global_page_api = true;

  auto& p = context.package;
  p.name = "Zivek-referral";
  {
    // Same text as d.version above; change the two together.
    const std::string version = "1.1.0";
    auto parsed = zshell::SemVer::parse(version);
    if (!parsed) zshell::stop("the application version does not parse as a semantic version");
    p.version = *parsed;
  }
  p.authors = "Zivek";
  p.description = "Zivek desktop standalone \u2014 referral";
  p.package_name = "zivek_referral";

  context.permissions.manifests = zshell::core_manifests();
  // Added after the core manifests are assigned, because that assignment would replace this entry.
  context.permissions.manifests["__app-acl__"] = app_permission_manifest();
  context.permissions.capabilities = build_capability_table();

  context.assets = std::move(assets);
  context.default_icon = default_window_icon();
  // Reads the flag set above, so the flag must be set first.
  if (d.global_page_api) context.page_api_script = std::string(zshell::page_api_script());
  return context;
}

}  // namespace zivek
