// The sign-in directory: where it lies, and how it is opened.
//
// Without a runtime directory the sign-in directory lies in the shared temporary directory under a
// name anyone can predict. So nothing here follows a link at the directory or at its files, and a
// directory that belongs to another user (or that others may write) is refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "internal.h"
#include "zbase/utf8.h"
#include "zbase/fd.h"
#include "zbase/os_error.h"
#include "zsignin/signin.h"

namespace zsignin {

namespace detail {

int make_dirs(const std::filesystem::path& dir) {
  if (dir.empty()) return 0;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec && ec != std::errc::file_exists) return ec.value();
  return 0;
}

// No link, a directory, owned by this user. With tighten, its mode becomes 0700 (a failure is ignored,
// but then others must not be able to write it). The handle is an O_PATH one: it serves for the *at
// calls of the lock and the stamp and needs no read permission, so a directory of ours that lost its
// read bit (mode 0300) is still found and repaired instead of failing. That is why this is not
// zbase::open_own_dir, which opens for reading (and so refuses such a directory) and repairs through
// fchmod, which an O_PATH handle does not take.
zbase::Result<zbase::Fd, std::string> open_signin_dir(const std::filesystem::path& dir, bool tighten) {
  const std::string name = dir.empty() ? std::string(".") : dir.string();
  zbase::Fd fd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR)
      return zbase::fail("sign-in directory is a link or not a directory");
    return zbase::fail(zbase::os_error_message(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return zbase::fail(zbase::os_error_message(errno));
  if (!S_ISDIR(st.st_mode)) return zbase::fail("sign-in directory is a link or not a directory");
  if (st.st_uid != ::geteuid()) return zbase::fail("sign-in directory belongs to another user");
  if (tighten && (st.st_mode & 07777) != 0700) {
    // fchmod does not take an O_PATH handle; its /proc name reaches the very directory opened.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    if (::chmod(self.c_str(), 0700) == 0 && ::fstat(fd.get(), &st) != 0)
      return zbase::fail(zbase::os_error_message(errno));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return zbase::fail("sign-in directory is writable by other users");
  return fd;
}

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
  if (const char* h = std::getenv("HOME"); h && zbase::is_utf8(h)) home = h;
  return std::filesystem::path(base) / detail::signin_dir_name(home);
}

}  // namespace zsignin
