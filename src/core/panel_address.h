// Where the panel lives: its built-in address on the platform's app host.
#pragma once
#include <string>

namespace zivek {

// The built-in address of the referral panel on the platform's app host.
const std::string& panel_address();

}  // namespace zivek
