// The sign-in directory, the device lock and the sign-out stamp.
//
// Without a runtime directory the sign-in directory lies in the shared temporary directory under a
// name anyone can predict. So nothing here follows a link at the directory or at its files, and a
// directory that belongs to another user (or that others may write) is refused.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "internal.h"
#include "zbase/fd.h"
#include "zbase/os_error.h"
#include "zbase/utf8.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace {

constexpr const char* kLockName = "device.lock";
constexpr const char* kStampName = "signed-out-at";
constexpr std::int64_t kStaleNanos = 20'000'000'000;
constexpr auto kRetryPause = std::chrono::milliseconds(40);
// A stamp is a couple of dozen bytes; a larger file is not one.
constexpr std::size_t kMaxStampBytes = 64 * 1024;
// Temporary names a stamp writer tries before it gives up.
constexpr int kTempAttempts = 16;

// Makes dir and its missing parents, mode 0777 before the umask; an existing directory is fine.
int make_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec && ec != std::errc::file_exists) return ec.value();
  return 0;
}

// Opens dir as our own sign-in directory: no link, a directory, owned by this user. With tighten, its
// mode becomes 0700 (a failure is ignored, but then others must not be able to write it). The handle
// is an O_PATH one: it serves for the *at calls below and needs no read permission, so a directory of
// ours that lost its read bit (mode 0300) is still found and repaired instead of failing. That is why
// this is not zbase::open_own_dir, which opens for reading (and so refuses such a directory) and
// repairs through fchmod, which an O_PATH handle does not take.
Result<zbase::Fd, std::string> open_own_dir(const std::filesystem::path& dir, bool tighten) {
  const std::string name = dir.empty() ? std::string(".") : dir.string();
  zbase::Fd fd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      return Result<zbase::Fd, std::string>::fail("sign-in directory is a link or not a directory");
    return Result<zbase::Fd, std::string>::fail(zbase::os_error_message(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Result<zbase::Fd, std::string>::fail(zbase::os_error_message(errno));
  if (!S_ISDIR(st.st_mode)) return Result<zbase::Fd, std::string>::fail("sign-in directory is a link or not a directory");
  if (st.st_uid != ::geteuid()) return Result<zbase::Fd, std::string>::fail("sign-in directory belongs to another user");
  if (tighten && (st.st_mode & 07777) != 0700) {
    // fchmod does not take an O_PATH handle; its /proc name reaches the very directory opened.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::chmod(self.c_str(), 0700) == 0 && ::fstat(fd.get(), &st) != 0)
      return Result<zbase::Fd, std::string>::fail(zbase::os_error_message(errno));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return Result<zbase::Fd, std::string>::fail("sign-in directory is writable by other users");
  return Result<zbase::Fd, std::string>::ok(std::move(fd));
}

std::int64_t timespec_nanos(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::int64_t read_stamp_at(int dir_fd) {
  zbase::Fd fd(::openat(dir_fd, kStampName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return 0;
  struct stat st {};
  // Only a stamp of our own counts: another user's file in our directory says nothing about us.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return 0;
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

std::string stamp_temp_name(int attempt) {
  std::string name = std::string(".") + kStampName + "." + std::to_string(::getpid());
  if (attempt > 0) {
    std::uint64_t r = 0;
    if (::getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r)) {
      r = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull +
          static_cast<std::uint64_t>(attempt);
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(r));
    name += ".";
    name += hex;
  }
  return name;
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
  if (const char* h = std::getenv("HOME"); h && zbase::is_utf8(h)) home = h;
  return std::filesystem::path(base) / detail::signin_dir_name(home);
}

// How the device lock stays with one holder.
//
// The lock is the file "device.lock", made by an exclusive create; other apps of the platform know
// only that, and judge a lock file older than 20 s (by its modification time) to be stale and remove
// it. Two things are added here, both invisible to those apps:
//
//  1. A holder keeps the file's modification time fresh (every kHeartbeat) for as long as it holds
//     it, so no app ever judges a lock that is still held to be stale, however long the holder's
//     work takes (three slow exchanges take longer than 20 s).
//  2. A holder keeps an exclusive flock on the file it made, taken right after the create and kept
//     until the file is removed. The kernel drops it when the holder dies. A taker of this library
//     removes a lock file (stale or its own) only while it holds that same file's exclusive flock,
//     and only after checking that the lock name still refers to that file (device and inode).
//
// Why no two of our holders can overlap: a process holds the lock from the moment it has the flock
// on the file it created and has checked that the name still refers to it. From then until its
// release, no other process of ours can remove that file: removing needs the file's flock, which the
// holder has. The name can only come to refer to another file after this one is removed, so the
// check-then-remove of a taker under the flock always removes the file it judged: between its check
// and its removal nobody of ours can remove the file, and no one can create at a name that is taken.
// A stale takeover therefore removes exactly the file judged (only the one taker holding its flock
// can do it; the others, finding the flock taken, wait as for a fresh lock), never a fresh lock. A
// process whose new file was removed before it had the flock (possible only when the file looked
// stale at once, e.g. the clock jumped) sees the name no longer refers to its file and tries again.
// A holder of ours that is stopped keeps its flock: others of ours answer busy until it goes on or
// dies, instead of taking the lock from under it.
//
// Against apps that follow only the 20 s rule: they can still create, wait for and remove the lock
// file as before. While a holder of ours runs, its lock is never 20 s old, so they never take it
// over; a holder of ours never removes their lock file at release (the name no longer refers to its
// own file); a lock of theirs that is over 20 s old is taken over by us as by them. What remains
// is their own rule's weakness: if a holder of ours is stopped for over 20 s, or one of theirs
// removes a lock file by name in the instant between our check and our removal, two can overlap.
constexpr auto kHeartbeat = std::chrono::seconds(2);
// How long a fresh lock file's creator keeps trying for its flock while another taker briefly holds
// it to judge the file.
constexpr auto kClaimPause = std::chrono::milliseconds(1);
constexpr auto kClaimWait = std::chrono::milliseconds(100);

struct DeviceLock::Hold {
  int fd = -1;  // the lock file as created: carries the flock and the heartbeat
  dev_t dev = 0;
  ino_t ino = 0;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread heartbeat;

  ~Hold() {
    end_heartbeat();
    if (fd >= 0) ::close(fd);  // drops the flock
  }

  void start_heartbeat() {
    try {
      heartbeat = std::thread([this] {
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, kHeartbeat, [this] { return stop; })) (void)::futimens(fd, nullptr);
      });
    } catch (const std::system_error&) {
      // No thread to spare: the lock still works, but a hold past 20 s may be judged stale by others.
    }
  }

  void end_heartbeat() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    if (heartbeat.joinable()) heartbeat.join();
  }
};

namespace {

bool same_file(const struct stat& a, dev_t dev, ino_t ino) { return a.st_dev == dev && a.st_ino == ino; }

bool stale(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return timespec_nanos(now) - timespec_nanos(st.st_mtim) > kStaleNanos;
}

// Whether the lock name refers to the file (dev, ino) now.
bool name_is(int dir_fd, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::fstatat(dir_fd, kLockName, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, dev, ino);
}

// The lock file found at the name, judged: true when it was stale and is gone now (or the name no
// longer refers to it), so that the create is tried again at once; false when it stands (fresh, held
// by a live holder of ours, or not removable), so that the taker waits.
bool take_over_if_stale(int dir_fd) {
  zbase::Fd fd(::openat(dir_fd, kLockName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return true;  // released meanwhile
    // Not openable (a link, or a file without read permission): judged by its age alone, as the
    // apps that follow only the 20 s rule do.
    struct stat st {};
    if (::fstatat(dir_fd, kLockName, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!stale(st)) return false;
    return ::unlinkat(dir_fd, kLockName, 0) == 0 || errno == ENOENT;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
    return false;  // a holder of ours is alive (or another taker is judging it right now)
  }
  // Without flock support on this file system only the age and the identity checks below remain.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !stale(st)) return false;
  struct stat at_name {};
  if (::fstatat(dir_fd, kLockName, &at_name, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!same_file(at_name, st.st_dev, st.st_ino)) return true;  // replaced meanwhile: judge the new one
  return ::unlinkat(dir_fd, kLockName, 0) == 0 || errno == ENOENT;
}

// Makes the file just created ours: its flock, then the check that the name still refers to it. False
// when it was taken away first (it is then left alone) or the flock could not be had by the deadline
// (it is then removed).
bool claim(int dir_fd, int fd, dev_t dev, ino_t ino, std::chrono::steady_clock::time_point deadline) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;  // no flock here: the age alone protects it
    if (std::chrono::steady_clock::now() >= deadline) {
      if (name_is(dir_fd, dev, ino)) ::unlinkat(dir_fd, kLockName, 0);
      return false;
    }
    std::this_thread::sleep_for(kClaimPause);
  }
  return name_is(dir_fd, dev, ino);
}

}  // namespace

DeviceLock::DeviceLock(std::filesystem::path path, int dir_fd, std::unique_ptr<Hold> hold)
    : path_(std::move(path)), dir_fd_(dir_fd), armed_(true), hold_(std::move(hold)) {}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path_(std::move(other.path_)),
      dir_fd_(std::exchange(other.dir_fd_, -1)),
      armed_(std::exchange(other.armed_, false)),
      hold_(std::move(other.hold_)) {}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    if (dir_fd_ >= 0) ::close(dir_fd_);
    path_ = std::move(other.path_);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
    armed_ = std::exchange(other.armed_, false);
    hold_ = std::move(other.hold_);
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
  if (!hold_) return;
  hold_->end_heartbeat();
  // Only our own file, through the directory that was locked (even if its path has been replaced
  // since), while the flock still keeps every other taker of ours off it.
  if (dir_fd_ >= 0 && name_is(dir_fd_, hold_->dev, hold_->ino)) ::unlinkat(dir_fd_, kLockName, 0);
  hold_.reset();
}

void release_device_lock(DeviceLock& lock) { lock.release(); }

Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  using R = Result<DeviceLock, LockError>;
  if (int err = make_dirs(dir)) return R::fail({LockError::Kind::Io, zbase::os_error_message(err)});
  auto opened = open_own_dir(dir, true);
  if (!opened) return R::fail({LockError::Kind::Io, opened.error()});
  zbase::Fd dir_fd = std::move(opened.value());
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    zbase::Fd fd(::openat(dir_fd.get(), kLockName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      const std::string pid = std::to_string(static_cast<unsigned long>(::getpid())) + "\n";
      (void)zbase::write_all(fd.get(), pid);
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 &&
          claim(dir_fd.get(), fd.get(), st.st_dev, st.st_ino,
                std::max(start + wait, std::chrono::steady_clock::now() + kClaimWait))) {
        auto hold = std::make_unique<DeviceLock::Hold>();
        hold->fd = fd.release();
        hold->dev = st.st_dev;
        hold->ino = st.st_ino;
        hold->start_heartbeat();
        return R::ok(DeviceLock(dir / kLockName, dir_fd.release(), std::move(hold)));
      }
      // Taken away before it was ours: try again like any other taker.
    } else {
      const int err = errno;
      if (err != EEXIST) return R::fail({LockError::Kind::Io, zbase::os_error_message(err)});
      // A stale lock is retried at once; when it cannot be removed it is waited for like a fresh one,
      // so the attempts stay paced and bounded by the wait.
      if (take_over_if_stale(dir_fd.get())) continue;
    }
    if (std::chrono::steady_clock::now() - start >= wait) return R::fail({LockError::Kind::Busy, {}});
    std::this_thread::sleep_for(kRetryPause);
  }
}

std::int64_t parse_signed_out_at(std::string_view content) {
  if (!zbase::is_utf8(content)) return 0;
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
  // and a link planted at the stamp's name is replaced, not followed. A temporary name that is taken
  // (a writer killed before its rename left its file, and a later writer with the same process id
  // draws the same name) is passed over for another, never waited for.
  std::string tmp;
  zbase::Fd fd;
  for (int attempt = 0; attempt < kTempAttempts && !fd; ++attempt) {
    tmp = detail::stamp_temp_name(attempt);
    fd = zbase::Fd(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return std::nullopt;
  }
  if (!fd) return std::nullopt;
  const bool written = zbase::write_all(fd.get(), std::to_string(value) + "\n") == 0;
  const bool closed = fd.close_now() == 0;
  if (!written || !closed || ::renameat(dir_fd, tmp.c_str(), dir_fd, kStampName) != 0) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return std::nullopt;
  }
  return value;
}

}  // namespace zsignin
