// Window commands: change the calling window, or open/raise further panel windows on the panel host.
// Both run as tasks on the async run time; window requests are carried to the main thread by the shell.
#pragma once
#include <optional>
#include <string>

#include "zbase/result.h"
#include "zshell/shell.h"

namespace zivek {

zbase::Status<> window_ctl_command(zshell::Window window, const std::string& op, std::optional<double> width,
                                  std::optional<double> height);

zbase::Status<> open_window_command(zshell::App& app, const std::string& address, std::optional<double> width,
                                   std::optional<double> height, const std::optional<std::string>& label,
                                   const std::optional<std::string>& title);

// The title of a further window: the given title, else the product word in Persian script.
std::string default_window_title(const std::optional<std::string>& title);

}  // namespace zivek
