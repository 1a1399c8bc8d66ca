// The application side of the shared sign-in: the switch, the start decision, the signed-out-elsewhere
// check, the command-line flags and the page commands.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "zshell/shell.h"

namespace zivek::signin {

// False only when ZIVEK_SHARED_SIGNIN is exactly "0" (after trimming white space). Read at every call.
bool shared_signin_enabled();

// When shared sign-in is on, starts opening the keyring's session and loading the HTTPS client's
// trust store in the background, so that the start decision finds them ready. Returns at once.
void warm_up_for_start();

// The address the main window opens: start_url, or the platform's hand-off address when a shared
// session was taken over. Never fails; runs on the main thread before the main window exists.
std::string decide_start_address(const std::string& start_url);

// The main window's focus hook and the watcher thread's body.
void on_window_focused(const zshell::Window& window, const std::string& start_url,
                       const zshell::WindowEvent& event);
void watch_signed_out_elsewhere(zshell::Window window, std::string start_url);

// When no session bus can be reached without starting one, sets DBUS_SESSION_BUS_ADDRESS to the
// address "disabled:", so that no library of the process (nor its web processes) autolaunches a bus.
// Call it first in main, while the process has one thread.
void forbid_bus_autolaunch();

// Runs "--zivek-signin-state" / "--zivek-signout" when present among the arguments, and then ends the
// process; returns when neither is there.
void run_signin_flags(const std::vector<std::string>& args);

// Page commands. Each takes the call over and answers it from the async run time; none waits on the
// main thread.
void spawn_state(std::shared_ptr<zshell::Call> call);
void spawn_mint(std::shared_ptr<zshell::Call> call);
void spawn_share(std::shared_ptr<zshell::Call> call);
void spawn_forget(std::shared_ptr<zshell::Call> call);
void spawn_forget_here(std::shared_ptr<zshell::Call> call);

}  // namespace zivek::signin
