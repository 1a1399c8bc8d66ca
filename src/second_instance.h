// Opening the panel at an address in a second instance of the program.
#pragma once
#include <string>

#include "zshell/shell.h"

namespace zivek {

zbase::Status<> zivek_open_app_window(const std::string& address);

// The text that zivek_open_app_window would start the program with, or its error text.
zbase::Result<std::string> second_instance_argument(const std::string& address);

}  // namespace zivek
