#include "handshake.h"

#include "own_page.h"

namespace zivek {

zshell::Status zivek_gate_open(const zshell::Call& call) {
  if (!is_own_page(call)) return zshell::error("gate: not the application's own page");
  zshell::Window window = call.window();
  return window.show();
}

zshell::Status zivek_app_ready(const zshell::Call& call) {
  if (!is_own_page(call)) return zshell::error("ready: not the application's own page");
  return {};
}

}  // namespace zivek
