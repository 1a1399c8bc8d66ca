#include "core/updater_logic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/spawn.h"
#include "zbase/base64.h"
#include "zbase/fd.h"
#include "zbase/os_error.h"
#include "zbase/own_dir.h"
#include "zbase/utf8.h"

namespace zivek::updater {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool kept_in_name(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// ---- the folder and the file -------------------------------------------------------------------

using zbase::Fd;
using zbase::os_error_text;
using zbase::utf8_lossy;

// The download folder, opened as a directory of ours that nobody else can write: otherwise someone
// else could swap the files inside it. A folder that fails is refused, not repaired, since whatever is
// in it may already be planted. The system error number on failure (EPERM for another's folder or one
// that others may write).
zbase::Result<Fd, int> open_folder(const std::filesystem::path& folder) {
  auto dir = zbase::open_own_dir(folder);
  if (dir) return std::move(*dir);
  return zbase::fail(dir.error().kind == zbase::OwnDirError::Kind::System ? dir.error().errnum : EPERM);
}

// Creates the download folder (0700: only we may enter it) and its missing parents; one that is
// already there is fine, open_folder judges it. The system error number on failure.
zbase::Status<int> make_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  if (errno != ENOENT || !folder.has_parent_path()) return zbase::fail(errno);
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  if (ec) return zbase::fail(ec.value());
  if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return zbase::fail(errno);
}

// Whether st is a regular file of ours.
bool ours_and_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

// Whether only we may write st.
bool closed_to_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// Makes room for a new download file called name in the folder dir: a file of ours by that name (an
// earlier download) is removed; a link, a folder or anything of someone else's is refused. The system
// error number on failure.
zbase::Status<int> clear_name(int dir, const std::string& name) {
  struct stat st;
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return zbase::fail(errno);
  }
  if (S_ISLNK(st.st_mode)) return zbase::fail(ELOOP);
  if (S_ISDIR(st.st_mode)) return zbase::fail(EISDIR);
  if (!ours_and_regular(st)) return zbase::fail(EPERM);
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  return zbase::fail(errno);
}

FileIdentity identity_of(const struct stat& st) { return FileIdentity{st.st_dev, st.st_ino}; }

// Opens the download's file inside its folder for appending, and only when it is still the file that
// begin created. The system error number otherwise.
zbase::Result<Fd, int> open_download_for_append(const std::filesystem::path& path, const FileIdentity& identity) {
  auto folder = open_folder(path.parent_path());
  if (!folder) return zbase::fail(folder.error());
  Fd fd(::openat(folder->get(), path.filename().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return zbase::fail(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return zbase::fail(errno);
  if (!ours_and_regular(st)) return zbase::fail(EPERM);
  // Another file stands where ours was: ours is gone.
  if (!(identity_of(st) == identity)) return zbase::fail(ENOENT);
  return fd;
}

}  // namespace

// ---- pure rules --------------------------------------------------------------------------------

std::optional<InstallerKind> installer_kind(std::string_view name) {
  const std::string lower = ascii_lowered(name);
  for (const KindSuffix& k : installer_kinds) {
    if (lower.size() >= k.suffix.size() && lower.compare(lower.size() - k.suffix.size(), k.suffix.size(), k.suffix) == 0)
      return k.kind;
  }
  return std::nullopt;
}

zbase::Result<std::string> sanitise_installer_name(std::string_view filename) {
  const std::size_t cut = filename.find_last_of("/\\");
  const std::string_view last = cut == std::string_view::npos ? filename : filename.substr(cut + 1);
  std::string name;
  name.reserve(last.size());
  for (char c : last)
    if (kept_in_name(c)) name.push_back(c);
  const std::size_t first = name.find_first_not_of('.');
  if (first == std::string::npos) {
    name.clear();
  } else {
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
  }
  if (name.empty() || name.size() > longest_name) return zbase::fail(std::string(bad_name_text));
  if (!installer_kind(name)) return zbase::fail(std::string(unsupported_kind_text));
  return name;
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
  if (total == 0) return -1;
  const double percent = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return percent > 100.0 ? 100 : static_cast<std::int32_t>(percent);
}

std::string progress_json(std::uint64_t received, std::uint64_t total, std::int32_t percent) {
  return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
         ",\"percent\":" + std::to_string(percent) + "}";
}

std::filesystem::path download_folder_for(const char* tmpdir) {
  const std::filesystem::path base = tmpdir != nullptr ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
  return base / "zivek-update";
}

std::filesystem::path download_folder() { return download_folder_for(std::getenv("TMPDIR")); }

// ---- the download ------------------------------------------------------------------------------

zbase::Result<std::string> begin(std::string_view filename, std::optional<std::uint64_t> total,
                                 const std::filesystem::path& folder, SlotRef slot) {
  auto name = sanitise_installer_name(filename);
  if (!name) return zbase::fail(std::move(name).error());

  if (auto made = make_folder(folder); !made) return zbase::fail(os_error_text(made.error()));
  auto dir = open_folder(folder);
  if (!dir) return zbase::fail(os_error_text(dir.error()));

  // The file is always a new one of ours (created exclusively): no one else can hold it open or have
  // linked it, and an earlier download of the same name is emptied by being replaced.
  if (auto cleared = clear_name(dir->get(), *name); !cleared) return zbase::fail(os_error_text(cleared.error()));
  Fd file(::openat(dir->get(), name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return zbase::fail(os_error_text(errno));
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return zbase::fail(os_error_text(errno));
  if (const int e = file.close_now(); e != 0) return zbase::fail(os_error_text(e));

  std::filesystem::path path = folder / *name;
  std::string answer = utf8_lossy(path.string());
  {
    std::lock_guard lock(slot.mutex);
    slot.path = std::move(path);
    slot.total = total.value_or(0);
    slot.received = 0;
    slot.identity = identity_of(st);
  }
  return answer;
}

zbase::Result<ChunkFigures> append_chunk(std::string_view data, SlotRef slot) {
  auto bytes = zbase::decode_base64(data);
  if (!bytes) return zbase::fail(std::string(bad_base64_text));

  std::lock_guard lock(slot.mutex);
  if (!slot.path) return zbase::fail(std::string(no_download_text));
  auto file = open_download_for_append(*slot.path, slot.identity);
  if (!file) return zbase::fail(os_error_text(file.error()));
  if (const int e = zbase::write_all(file->get(), *bytes); e != 0) return zbase::fail(os_error_text(e));
  // A failed close can mean the bytes never reached the disk: not counted, like a failed write.
  if (const int e = file->close_now(); e != 0) return zbase::fail(os_error_text(e));
  slot.received += bytes->size();
  return ChunkFigures{slot.received, slot.total};
}

zbase::Result<Started> install(SlotRef slot) {
  std::filesystem::path path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  FileIdentity identity;
  {
    std::lock_guard lock(slot.mutex);
    if (!slot.path) return zbase::fail(std::string(no_download_text));
    path = *slot.path;
    total = slot.total;
    received = slot.received;
    identity = slot.identity;
  }

  // What is started must be the very file that begin created and the chunks filled: in our own
  // folder, ours, not a link, and exactly as long as what was written.
  const auto incomplete = [] { return zbase::fail(std::string(incomplete_text)); };
  auto dir = open_folder(path.parent_path());
  if (!dir) return incomplete();
  Fd file(::openat(dir->get(), path.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return incomplete();
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !ours_and_regular(st) || !closed_to_others(st) ||
      !(identity_of(st) == identity) || st.st_size == 0 || static_cast<std::uint64_t>(st.st_size) != received)
    return incomplete();
  if (total != 0 && total != received) return zbase::fail(std::string(size_mismatch_text));

  const std::string shown = utf8_lossy(path.string());
  const InstallerKind kind = installer_kind(utf8_lossy(path.filename().string())).value_or(InstallerKind::Opener);
  std::vector<std::string> args;
  bool search = false;
  switch (kind) {
    case InstallerKind::Windows:
      args = {path.string(), "/S", "/UPDATE", "/R"};
      break;
    case InstallerKind::AppImage:
      (void)::fchmod(file.get(), 0755);  // a failure shows when it is started
      args = {path.string()};
      break;
    case InstallerKind::Opener:
      args = {"xdg-open", path.string()};
      search = true;
      break;
  }
  file.close_now();
  dir->close_now();

  // Nothing of ours but the standard streams reaches the installer; its output goes to /dev/null.
  const auto child = spawn_clean(args, SpawnOptions{.search_path = search, .quiet = true});
  if (!child) return zbase::fail(std::string(start_failed_prefix) + os_error_text(child.error()));
  return Started{shown, *child};
}

}  // namespace zivek::updater
