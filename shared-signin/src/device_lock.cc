// The device lock: one holder at a time of the sign-in's exchanges on this machine, among all the
// platform's apps of this user.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "internal.h"
#include "zbase/fd.h"
#include "zbase/os_error.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace {

constexpr const char* lock_name = "device.lock";
constexpr std::int64_t stale_nanos = 20'000'000'000;
constexpr auto retry_pause = std::chrono::milliseconds(40);

std::int64_t timespec_nanos(const timespec& ts) {
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

// How the device lock stays with one holder.
//
// The lock is the file "device.lock", made by an exclusive create; other apps of the platform know
// only that, and judge a lock file older than 20 s (by its modification time) to be stale and remove
// it. Two things are added here, both invisible to those apps:
//
//  1. A holder keeps the file's modification time fresh (every heartbeat_every) for as long as it
//     holds it, so no app ever judges a lock that is still held to be stale, however long the
//     holder's work takes (three slow exchanges take longer than 20 s).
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
constexpr auto heartbeat_every = std::chrono::seconds(2);
// How long a fresh lock file's creator keeps trying for its flock while another taker briefly holds
// it to judge the file.
constexpr auto claim_pause = std::chrono::milliseconds(1);
constexpr auto claim_wait = std::chrono::milliseconds(100);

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
        while (!wake.wait_for(lock, heartbeat_every, [this] { return stop; })) (void)::futimens(fd, nullptr);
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
  return timespec_nanos(now) - timespec_nanos(st.st_mtim) > stale_nanos;
}

// Whether the lock name refers to the file (dev, ino) now.
bool name_is(int dir_fd, dev_t dev, ino_t ino) {
  struct stat st {};
  return ::fstatat(dir_fd, lock_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, dev, ino);
}

// The lock file found at the name, judged: true when it was stale and is gone now (or the name no
// longer refers to it), so that the create is tried again at once; false when it stands (fresh, held
// by a live holder of ours, or not removable), so that the taker waits.
bool take_over_if_stale(int dir_fd) {
  zbase::Fd fd(::openat(dir_fd, lock_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return true;  // released meanwhile
    // Not openable (a link, or a file without read permission): judged by its age alone, as the
    // apps that follow only the 20 s rule do.
    struct stat st {};
    if (::fstatat(dir_fd, lock_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!stale(st)) return false;
    return ::unlinkat(dir_fd, lock_name, 0) == 0 || errno == ENOENT;
  }
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR)) {
    return false;  // a holder of ours is alive (or another taker is judging it right now)
  }
  // Without flock support on this file system only the age and the identity checks below remain.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !stale(st)) return false;
  struct stat at_name {};
  if (::fstatat(dir_fd, lock_name, &at_name, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!same_file(at_name, st.st_dev, st.st_ino)) return true;  // replaced meanwhile: judge the new one
  return ::unlinkat(dir_fd, lock_name, 0) == 0 || errno == ENOENT;
}

// Makes the file just created ours: its flock, then the check that the name still refers to it. False
// when it was taken away first (it is then left alone) or the flock could not be had by the deadline
// (it is then removed).
bool claim(int dir_fd, int fd, dev_t dev, ino_t ino, std::chrono::steady_clock::time_point deadline) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;  // no flock here: the age alone protects it
    if (std::chrono::steady_clock::now() >= deadline) {
      if (name_is(dir_fd, dev, ino)) ::unlinkat(dir_fd, lock_name, 0);
      return false;
    }
    std::this_thread::sleep_for(claim_pause);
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
  if (dir_fd_ >= 0 && name_is(dir_fd_, hold_->dev, hold_->ino)) ::unlinkat(dir_fd_, lock_name, 0);
  hold_.reset();
}

void release_device_lock(DeviceLock& lock) { lock.release(); }

zbase::Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds wait) {
  using R = zbase::Result<DeviceLock, LockError>;
  if (int err = detail::make_dirs(dir)) return R::fail({LockError::Kind::Io, zbase::os_error_message(err)});
  auto opened = detail::open_signin_dir(dir, true);
  if (!opened) return R::fail({LockError::Kind::Io, opened.error()});
  zbase::Fd dir_fd = std::move(opened.value());
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    zbase::Fd fd(::openat(dir_fd.get(), lock_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      const std::string pid = std::to_string(static_cast<unsigned long>(::getpid())) + "\n";
      (void)zbase::write_all(fd.get(), pid);
      struct stat st {};
      if (::fstat(fd.get(), &st) == 0 &&
          claim(dir_fd.get(), fd.get(), st.st_dev, st.st_ino,
                std::max(start + wait, std::chrono::steady_clock::now() + claim_wait))) {
        auto hold = std::make_unique<DeviceLock::Hold>();
        hold->fd = fd.release();
        hold->dev = st.st_dev;
        hold->ino = st.st_ino;
        hold->start_heartbeat();
        return R::ok(DeviceLock(dir / lock_name, dir_fd.release(), std::move(hold)));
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
    std::this_thread::sleep_for(retry_pause);
  }
}

}  // namespace zsignin
