// The setup step: runs once, on the main thread, at the event loop's first event.
#pragma once
#include <string>

#include "zshell/shell.h"

namespace zivek {

struct SetupInput {
  std::string title;
  std::string start_url;
};

// Installs the update slot, takes the start decision, builds the window "main" with its page globals
// and the bridge script, media and permission hooks, and (with shared sign-in on) the focus hook and
// the watcher thread.
zbase::Status<> app_setup(zshell::App& app, SetupInput input);

// The main window's initialization script: the page globals, then the bridge script.
std::string main_window_init_script(const std::string& start_url, const std::string& boot_language,
                                    std::string_view bridge_script);

}  // namespace zivek
