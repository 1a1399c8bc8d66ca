// The sign-out stamp: when the user last signed out everywhere, in the sign-in directory.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>

#include "internal.h"
#include "zbase/utf8.h"
#include "zbase/fd.h"
#include "zbase/white_space.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace {

constexpr const char* stamp_name = "signed-out-at";
// A stamp is a couple of dozen bytes; a larger file is not one.
constexpr std::size_t max_stamp_bytes = 64 * 1024;
// Temporary names a stamp writer tries before it gives up.
constexpr int temp_attempts = 16;

std::int64_t read_stamp_at(int dir_fd) {
  zbase::Fd fd(::openat(dir_fd, stamp_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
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
    if (content.size() > max_stamp_bytes) return 0;
  }
  return parse_signed_out_at(content);
}

}  // namespace

namespace detail {

std::string stamp_temp_name(int attempt) {
  std::string name = std::string(".") + stamp_name + "." + std::to_string(::getpid());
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

std::int64_t parse_signed_out_at(std::string_view content) {
  if (!zbase::is_utf8(content)) return 0;
  std::string_view text = zbase::trim_unicode_ws(content);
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
  auto opened = detail::open_signin_dir(dir, false);
  if (!opened) return 0;
  return read_stamp_at(opened->get());
}

std::optional<std::int64_t> write_signed_out_at(const std::filesystem::path& dir) {
  (void)detail::make_dirs(dir);
  auto opened = detail::open_signin_dir(dir, true);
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
  for (int attempt = 0; attempt < temp_attempts && !fd; ++attempt) {
    tmp = detail::stamp_temp_name(attempt);
    fd = zbase::Fd(::openat(dir_fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return std::nullopt;
  }
  if (!fd) return std::nullopt;
  const bool written = zbase::write_all(fd.get(), std::to_string(value) + "\n") == 0;
  const bool closed = fd.close_now() == 0;
  if (!written || !closed || ::renameat(dir_fd, tmp.c_str(), dir_fd, stamp_name) != 0) {
    ::unlinkat(dir_fd, tmp.c_str(), 0);
    return std::nullopt;
  }
  return value;
}

}  // namespace zsignin
