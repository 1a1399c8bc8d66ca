/*
 * Returns the bridge script compiled into the program as a view.
 */
#include "bridge.h"

#include "embedded/zivek_embedded_bridge_script.h"

namespace zivek {

std::string_view desktop_bridge_script() { return embedded::bridge_script; }

}  // namespace zivek
