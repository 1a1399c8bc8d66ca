// The sign-in directory, the device lock and the sign-out stamp.
//
// Without a runtime directory the sign-in directory lies in the shared temporary directory under a
// name anyone can predict. So nothing here follows a link at the directory or at its files, and a
// directory that belongs to another user (or that others may write) is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "internal.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace {

constexpr const char* kLockName = "device.lock";
constexpr const char* kStampName = "signed-out-at";
constexpr std::int64_t kStaleNanos = 20'000'000'000;
constexpr auto kRetryPause = std::chrono::milliseconds(40);
// A stamp is a couple of dozen bytes; a larger file is not one.
constexpr std::size_t kMaxStampBytes = 64 * 1024;

std::string system_text(int err) { return std::system_category().message(err); }

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Makes dir and its missing parents, mode 0777 before the umask; an existing directory is fine.
int make_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec && ec != std::errc::file_exists) return ec.value();
  return 0;
}

// Opens dir as our own sign-in directory: no link, a directory, owned by this user. With tighten, its
// mode becomes 0700 (a failure is ignored, but then others must not be able to write it).
Result<Fd, std::string> open_own_dir(const std::filesystem::path& dir, bool tighten) {
  const std::string name = dir.empty() ? std::string(".") : dir.string();
  Fd fd(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      return Result<Fd, std::string>::fail("sign-in directory is a link or not a directory");
    return Result<Fd, std::string>::fail(system_text(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Result<Fd, std::string>::fail(system_text(errno));
  if (st.st_uid != ::geteuid()) return Result<Fd, std::string>::fail("sign-in directory belongs to another user");
  if (tighten && (st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) == 0)
    return Result<Fd, std::string>::ok(std::move(fd));
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Result<Fd, std::string>::fail("sign-in directory is writable by other users");
  return Result<Fd, std::string>::ok(std::move(fd));
}

std::int64_t timespec_nanos(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t read_stamp_at(int dir_fd) {
  Fd fd(::openat(dir_fd, kStampName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return 0;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::string content;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    if (content.size() > kMaxStampBytes) return 0;
  }
  return parse_signed_out_at(content);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

namespace detail {

std::string signin_dir_name(std::string_view home) {
  std::uint32_t h = 0x84222325u;
  for (char ch : home) {
    h ^= static_cast<unsigned char>(ch);
    h *= 0x1b3u;
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return std::string("zivek-signin-") + hex;
}

}  // namespace detail

std::filesystem::path signin_dir() {
  if (const char* explicit_dir = std::getenv("ZIVEK_SIGNIN_DIR"); explicit_dir && *explicit_dir)
    return std::filesystem::path(explicit_dir);
  std::string base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    base = runtime;
  } else if (const char* tmp = std::getenv("TMPDIR")) {
    base = tmp;
  } else {
    base = "/tmp";
  }
  std::string_view home;
  if (const char* h = std::getenv("HOME"); h && detail::is_utf8(h)) home = h;
  return std::filesystem::path(base) / detail::signin_dir_name(home);
}

DeviceLock::DeviceLock(std::filesystem::path path, int dir_fd) : path_(std::move(path)), dir_fd_(dir_fd), armed_(true) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)), dir_fd_(std::exchange(other.dir_fd_, -1)), armed_(std::exchange(other.armed_, false)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    if (dir_fd_ >= 0) ::close(dir_fd_);
    path_ = std::move(other.path_);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    armed_ = std::exchange(other.armed_, false);
  }
  return *this;
}

DeviceLock::~DeviceLock() {
  release();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void DeviceLock::release() noexcept {
  if (!armed_) return;
  armed_ = false;
  // Through the directory that was locked, even if its path has been replaced since.
  if (dir_fd_ >= 0) ::unlinkat(dir_fd_, kLockName, 0);
  else ::unlink(path_.c_str());
}

void release_device_lock(DeviceLock& lock) { lock.release(); }

Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  using R = Result<DeviceLock, LockError>;
  if (int err = make_dirs(dir)) return R::fail({LockError::Kind::Io, system_text(err)});
  auto opened = open_own_dir(dir, true);
  if (!opened) return R::fail({LockError::Kind::Io, opened.error()});
  Fd dir_fd = std::move(opened.value());
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    Fd fd(::openat(dir_fd.get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      const std::string pid = std::to_string(static_cast<unsigned long>(::getpid())) + "\n";
      (void)write_all(fd.get(), pid);
      fd = Fd();
      return R::ok(DeviceLock(dir / kLockName, dir_fd.release()));
    }
    const int err = errno;
    if (err != EEXIST) return R::fail({LockError::Kind::Io, system_text(err)});

    struct stat st {};
    if (::fstatat(dir_fd.get(), kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME, &now);
      if (timespec_nanos(now) - timespec_nanos(st.st_mtim) > kStaleNanos) {
        // The holder is gone or stuck: take the lock over at once. When the file cannot be removed,
        // wait like for a fresh lock so the attempts stay paced and bounded by the wait.
        if (::unlinkat(dir_fd.get(), kLockName, 0) == 0 || errno == ENOENT) continue;
      }
    }
    if (std::chrono::steady_clock::now() - start >= wait) return R::fail({LockError::Kind::Busy, {}});
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::int64_t parse_signed_out_at(std::string_view content) {
  if (!detail::is_utf8(content)) return 0;
  std::string_view text = trim_white_space(content);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char ch : text)
    if (ch < '0' || ch > '9') return 0;
  // Parse the magnitude as unsigned so that the smallest signed value still fits.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  constexpr std::uint64_t max_positive = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > max_positive + 1) return 0;
    return magnitude == max_positive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > max_positive) return 0;
  return static_cast<std::int64_t>(magnitude);
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  auto opened = open_own_dir(dir, false);
  if (!opened) return 0;
  return read_stamp_at(opened->get());
}

std::optional<std::int64_t> write_signed_out_at(const std::filesystem::path& dir) {
  (void)make_dirs(dir);
  auto opened = open_own_dir(dir, true);
  if (!opened) return std::nullopt;
  const int dir_fd = opened->get();
  const std::int64_t now = now_millis();
  const std::int64_t previous = read_stamp_at(dir_fd);
  // Each stamp is greater than the one before, even when the clock went back or another app wrote a
  // stamp in the future; at the very top of the range it can only stay.
  std::int64_t value = now;
  if (previous == INT64_MAX) value = INT64_MAX;
  else if (now < previous + 1) value = previous + 1;

  // Written beside and renamed over the stamp: a reader sees the old or the new text, never a part,
  // and a link planted at the stamp's name is replaced, not followed.
  const std::string tmp = std::string(".") + kStampName + "." + std::to_string(::getpid()) + "." +
                          std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0xffffff);
  Fd fd(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::nullopt;
  const bool written = write_all(fd.get(), std::to_string(value) + "\n");
  const bool closed = ::close(fd.release()) == 0;
  if (!written || !closed || ::renameat(dir_fd, tmp.c_str(), dir_fd, kStampName) != 0) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return std::nullopt;
  }
  return value;
}

}  // namespace zsignin
