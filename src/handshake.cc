#include "handshake.h"

#include "own_page.h"

namespace zivek {

zshell::Status zivek_gate_open(zshell::Window& window) {
  if (!is_own_page(window)) return zshell::error("gate: not the application's own page");
  return window.show();
}

zshell::Status zivek_app_ready(const zshell::Window& window) {
  if (!is_own_page(window)) return zshell::error("ready: not the application's own page");
  return {};
}

}  // namespace zivek
