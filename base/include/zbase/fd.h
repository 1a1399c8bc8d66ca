// An owned file descriptor and a complete write. An Fd is moved, never copied: exactly one object owns
// each descriptor and closes it. One Fd is not for concurrent use; distinct ones are independent.
#pragma once
#include <string_view>
#include <utility>

namespace zbase {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}  // takes ownership; a negative fd is an invalid Fd
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // Gives the descriptor up to the caller, who closes it from now on.
  int release() { return std::exchange(fd_, -1); }
  // Closes now: 0, or the system error number of a failed close (the descriptor is gone either way).
  int close_now();

 private:
  void reset();
  int fd_ = -1;
};

// Writes all of bytes to fd, again after EINTR and short writes: 0, or the system error number.
int write_all(int fd, std::string_view bytes);

}  // namespace zbase
