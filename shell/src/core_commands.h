// The shell's own page commands as the page channel runs them (core_commands.cc holds their table).
// Internal to the shell.
#pragma once
#include <memory>
#include <string_view>

#include "shell_state.h"

namespace zshell::detail {

// What a core command runs with: the call, its window and the application.
struct CoreCall {
  AppState& app;
  const std::shared_ptr<WindowRef>& ref;
  Call& call;
};

using CoreRunner = void (*)(CoreCall&);

// The command's body when command is one of the shell's own, else null.
CoreRunner find_core_command(std::string_view command);

}  // namespace zshell::detail
