// The own-page test and the commands built on it: gate, app-ready, and the second instance.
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

zshell::Status zivek_gate_open(const zshell::Call& call);
zshell::Status zivek_app_ready(const zshell::Call& call);
zshell::Status zivek_open_app_window(const std::string& url);

// The text that zivek_open_app_window would start the program with, or its error text.
zshell::Result<std::string> second_instance_argument(const std::string& url);

}  // namespace zivek
