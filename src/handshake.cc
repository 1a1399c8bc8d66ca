#include "handshake.h"

#include "own_page.h"

namespace zivek {

zbase::Status<> zivek_gate_open(const zshell::Call& call) {
  if (!is_own_page(call)) return zbase::fail("gate: not the application's own page");
  zshell::Window window = call.window();
  return window.show();
}

zbase::Status<> zivek_app_ready(const zshell::Call& call) {
  if (!is_own_page(call)) return zbase::fail("ready: not the application's own page");
  return {};
}

}  // namespace zivek
