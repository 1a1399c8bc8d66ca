#include "zbase/os_error.h"

#include <cstring>

namespace zbase {

std::string os_error_message(int errnum) {
  char buf[256];
  return strerror_r(errnum, buf, sizeof buf);  // the GNU form: answers the text, maybe not in buf
}

std::string os_error_text(int errnum) {
  return os_error_message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace zbase
