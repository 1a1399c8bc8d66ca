// The OS error text.
#include <gtest/gtest.h>

#include <cerrno>

#include "zbase/os_error.h"

namespace zbase {
namespace {

TEST(OsError, Text) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_message(EACCES), "Permission denied");
}

}  // namespace
}  // namespace zbase
