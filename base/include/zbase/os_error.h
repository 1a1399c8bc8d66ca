// The text of a system error number. Pure functions; any thread (strerror_r, no shared buffer).
#pragma once
#include <string>

namespace zbase {

// The system's message for errnum, e.g. "No such file or directory".
std::string os_error_message(int errnum);

// As pages see it: the message, then " (os error N)".
std::string os_error_text(int errnum);

}  // namespace zbase
