// Opening a directory that must be ours, for folders in places other users can write (the temporary
// directory). The directory itself is opened, never a link in its place (O_NOFOLLOW | O_DIRECTORY),
// and then judged through that handle, so it cannot be swapped between the check and its use: work
// inside it goes through the returned Fd with the *at calls (openat, fstatat, unlinkat, renameat).
// The handle is an O_PATH one, which needs no read permission: a directory of ours that lost its read
// bit (mode 0300) is still found and, with Tighten, repaired instead of failing. It serves only as
// the directory of *at calls and for fstat; it cannot be read (fdopendir) or fchmod'ed. Any thread.
#pragma once
#include <filesystem>

#include "zbase/fd.h"
#include "zbase/result.h"

namespace zbase {

struct OwnDirError {
  enum class Kind {
    System,        // open or fstat failed: errnum (ENOTDIR for a link or a non-directory)
    NotOurs,       // it belongs to another user
    OpenToOthers,  // group or others may write it
  };
  Kind kind = Kind::System;
  int errnum = 0;  // for System
};

enum class OwnDirMode {
  Check,    // refuse a directory that others may write, never change it
  Tighten,  // first try to make its mode 0700; refuse it only when that fails and others may write it
};

// Opens dir (the current directory when empty) as a directory of ours (owner is the effective user)
// that nobody else may write. A directory that fails is refused, not repaired (but for Tighten's
// chmod), since whatever is in it may already be planted. The Fd is the caller's.
Result<Fd, OwnDirError> open_own_dir(const std::filesystem::path& dir, OwnDirMode mode = OwnDirMode::Check);

}  // namespace zbase
