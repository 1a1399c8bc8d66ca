// The sign-in directory: where it lies, and how it is opened.
//
// Without a runtime directory the sign-in directory lies in the shared temporary directory under a
// name anyone can predict. So nothing here follows a link at the directory or at its files, and a
// directory that belongs to another user (or that others may write) is refused.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "internal.h"
#include "zbase/utf8.h"
#include "zbase/fd.h"
#include "zbase/os_error.h"
#include "zbase/own_dir.h"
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

// The library's texts for the refusals of zbase::open_own_dir (no link, a directory, owned by this
// user; with tighten its mode becomes 0700, and others must not be able to write it).
zbase::Result<zbase::Fd, std::string> open_signin_dir(const std::filesystem::path& dir, bool tighten) {
  auto opened = zbase::open_own_dir(dir, tighten ? zbase::OwnDirMode::Tighten : zbase::OwnDirMode::Check);
  if (opened) return std::move(*opened);
  const zbase::OwnDirError& error = opened.error();
  switch (error.kind) {
    case zbase::OwnDirError::Kind::NotOurs:
      return zbase::fail("sign-in directory belongs to another user");
    case zbase::OwnDirError::Kind::OpenToOthers:
      return zbase::fail("sign-in directory is writable by other users");
    case zbase::OwnDirError::Kind::System:
      break;
  }
  if (error.errnum == ELOOP || error.errnum == ENOTDIR)
    return zbase::fail("sign-in directory is a link or not a directory");
  return zbase::fail(zbase::os_error_message(error.errnum));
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
