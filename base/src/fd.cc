/*
 * Closes descriptors with or without reporting the error, and writes a whole buffer despite short
 * writes.
 */
#include "zbase/fd.h"

#include <unistd.h>

#include <cerrno>

namespace zbase {

int Fd::close_now() {
  // fd_ becomes -1 before the close, so a failed close is not tried again.
  const int fd = std::exchange(fd_, -1);
  return (fd >= 0 && ::close(fd) != 0) ? errno : 0;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace zbase
