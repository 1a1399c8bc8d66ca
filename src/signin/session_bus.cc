// No session bus of our own: when the environment names no session bus the program can reach, it
// says so to every D-Bus client in the process and in its web processes.
//
// GTK, WebKit and the accessibility bridge each look for the session bus by themselves, and GLib and
// libdbus both "autolaunch" one through X11 when no address is set: a private bus, and through its
// activation a keyring daemon with an empty store, left running after the program ends, while the
// user's real keyring holds the shared record. The sign-in library never lets that happen for its own
// calls; for everything else the environment is the one place that all of them read, and it can only
// be changed safely while the process has a single thread, at the very start.
#include <cstdlib>

#include "signin/signin.h"
#include "zsignin/signin.h"

namespace zivek::signin {

void forbid_bus_autolaunch() {
  if (zsignin::session_bus_address()) return;
  // Every D-Bus client rejects this address at once instead of starting a bus.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

}  // namespace zivek::signin
