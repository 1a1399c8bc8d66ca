// The own-page test: whether a window is the program's main window showing the panel. The gate, app-ready
// and the sign-in commands answer only such a window.
#pragma once
#include <string>

#include "zshell/shell.h"

namespace zivek {

// True when the window is labelled "main" and shows an HTTPS page on the host of panel_address.
bool is_own_page(const zshell::Window& window);

// The same test for a page call: the calling window's label and the address of the document that made
// the call (what admission judged), not whatever the window shows when the body runs.
bool is_own_page(const zshell::Call& call);

// Pure form of the test, for a label and a page address.
bool is_own_page_at(std::string_view label, std::string_view page_address);

}  // namespace zivek
