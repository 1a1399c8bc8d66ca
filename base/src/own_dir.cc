/*
 * Opens a directory once and makes every check on that handle, so replacing the path meanwhile
 * changes nothing. The handle is returned only when the effective user owns the directory and
 * neither group nor others may write to it.
 */
#include "zbase/own_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace zbase {

Result<Fd, OwnDirError> open_own_dir(const std::filesystem::path& dir, OwnDirMode mode) {
  using Kind = OwnDirError::Kind;
  const char* name = dir.empty() ? "." : dir.c_str();
  Fd fd(::open(name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(OwnDirError{Kind::System, errno});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(OwnDirError{Kind::System, errno});
  if (!S_ISDIR(st.st_mode)) return fail(OwnDirError{Kind::System, ENOTDIR});
  if (st.st_uid != ::geteuid()) return fail(OwnDirError{Kind::NotOurs, 0});
  if (mode == OwnDirMode::Tighten && (st.st_mode & 07777) != 0700) {
    // fchmod does not take an O_PATH handle; its /proc name reaches the very directory opened.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // A refused chmod is not an error by itself: st keeps the old mode and the test below decides.
    if (::chmod(self.c_str(), 0700) == 0 && ::fstat(fd.get(), &st) != 0) return fail(OwnDirError{Kind::System, errno});
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail(OwnDirError{Kind::OpenToOthers, 0});
  return fd;
}

}  // namespace zbase
