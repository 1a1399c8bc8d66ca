// The application's compiled-in description of itself, handed to the window shell at start.
#pragma once
#include <array>
#include <string_view>

#include "zshell/context.h"

namespace zivek {

// The application's own page commands, in byte order (the three tovu_ names have permissions but no
// handler).
inline constexpr std::array<std::string_view, 20> app_commands = {
    "tovu_devtools",       "tovu_private_window",      "tovu_set_options",   "tts_available",
    "tts_speak",           "tts_stop",                 "zivek_app_ready",    "zivek_gate_open",
    "zivek_gate_show",     "zivek_open_app_window",    "zivek_open_window",  "zivek_signin_forget",
    "zivek_signin_forget_here", "zivek_signin_mint",   "zivek_signin_share", "zivek_signin_state",
    "zivek_update_begin",  "zivek_update_chunk",       "zivek_update_install", "zivek_window_ctl",
};

// The constant asset table: the placeholder page "/index.html", stored Brotli-compressed.
zshell::AssetTable app_asset_table();

// The 32x32 default window icon as raw RGBA pixels.
zshell::Icon default_window_icon();

// "allow-"/"deny-" and the command name with every "_" turned into "-".
std::string permission_name(std::string_view prefix, std::string_view command);

// The manifest of the application's own permissions, stored under "__app-acl__".
zshell::PermissionManifest app_permission_manifest();

// The resolved capability table: the application's 20 commands and the shell's default core commands,
// each granted to the windows "main", "zivek-battle-*", "private-*" on the application's own pages
// and on HTTPS pages of the platform's hosts.
zshell::CapabilityTable build_capability_table();

// Builds the whole context (run once, on the context-creation thread).
zshell::Context build_app_context(zshell::AssetTable assets);

}  // namespace zivek
