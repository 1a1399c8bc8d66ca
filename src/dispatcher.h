// The one handler of the application's own page commands.
#pragma once
#include <memory>

#include "zshell/shell.h"

namespace zivek {

// True (handled) for the 17 command names of the application, whatever the body answers; false for
// any other name, which the shell then answers as not found. Called on the main thread.
bool app_invoke_handler(std::shared_ptr<zshell::Call> call);

}  // namespace zivek
