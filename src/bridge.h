// The desktop bridge script, embedded at build time: the speech bridge and the launcher guard that run
// in the top frame of every panel window before any page script.
#pragma once
#include <string_view>

namespace zivek {
std::string_view desktop_bridge_script();
}
