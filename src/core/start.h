// The address the main window starts on.
#pragma once
#include <string>
#include <vector>

namespace zivek {

// The first argument after the program name when it is an HTTPS address on the panel host (hosts
// compared as the URL parser normalises them), byte for byte as given; otherwise panel_address.
std::string choose_start_url(const std::vector<std::string>& args, const std::string& panel_address);

}  // namespace zivek
