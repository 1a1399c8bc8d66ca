// The page's two steps at start-up: the gate (the page asks for its hidden window to be shown) and
// app-ready (the page says it has started). Both answer only the program's own page.
#pragma once
#include "zshell/shell.h"

namespace zivek {

zbase::Status<> zivek_gate_open(const zshell::Call& call);
zbase::Status<> zivek_app_ready(const zshell::Call& call);

}  // namespace zivek
