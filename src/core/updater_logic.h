// The installer updater without the window shell: the name rules, the chunk decoder, the progress
// figures, and the download's file handling (begin, append, install) over a slot of the caller's.
// A step that can fail answers its value or the error text that the page is given as it is.
//
// The download folder sits in the temporary directory, which other users can write. Everything here
// goes through a handle of the folder that has been checked to be a real directory of ours that only
// we can write, and through the file we created (same device and inode) inside it, so a planted link,
// folder or file never makes us write outside our folder or start a file that someone else wrote.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zbase/result.h"

namespace zivek::updater {

// ---- the page's texts --------------------------------------------------------------------------

inline constexpr std::string_view bad_name_text = "bad installer name";
inline constexpr std::string_view unsupported_kind_text = "unsupported installer kind";
inline constexpr std::string_view bad_base64_text = "bad base64";
inline constexpr std::string_view no_download_text = "no download in progress";
inline constexpr std::string_view incomplete_text = "incomplete download";
inline constexpr std::string_view size_mismatch_text = "size mismatch";
inline constexpr std::string_view start_failed_prefix = "Failed to start installer: ";
inline constexpr std::string_view progress_event = "zivek://update-progress";

inline constexpr std::size_t longest_name = 128;

// ---- pure rules --------------------------------------------------------------------------------

// How an installer is started at install.
enum class InstallerKind {
  Windows,   // the file itself with "/S", "/UPDATE", "/R"
  AppImage,  // the file itself, no arguments, after its mode is set to 0755
  Opener,    // "xdg-open" with the path
};

struct KindSuffix {
  std::string_view suffix;  // lower case
  InstallerKind kind;
};
inline constexpr KindSuffix installer_kinds[] = {
    {".exe", InstallerKind::Windows},
    {".msi", InstallerKind::Windows},
    {".appimage", InstallerKind::AppImage},
    {".deb", InstallerKind::Opener},
};

// The kind of a name by its ASCII-lower-cased ending; nullopt for any other ending.
std::optional<InstallerKind> installer_kind(std::string_view name);

// The file name kept from the page's filename: after the last "/" or "\", only ASCII letters, digits,
// "-", "." and "_", without leading and trailing dots. Fails with "bad installer name" (empty or over
// 128 bytes) or "unsupported installer kind".
zbase::Result<std::string> sanitise_installer_name(std::string_view filename);

// Chunks are base64 as zbase::decode_base64 reads it (blanks skipped, everything from the first "="
// ignored); any other byte answers bad_base64_text.

// -1 when total is 0; else received/total*100 rounded half away from zero, at most 100.
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);

// The event's payload as compact JSON with the keys in the order received, total, percent.
std::string progress_json(std::uint64_t received, std::uint64_t total, std::int32_t percent);

// "zivek-update" under TMPDIR when it is set (even when empty: then relative), else under "/tmp".
std::filesystem::path download_folder_for(const char* tmpdir);
std::filesystem::path download_folder();  // from the environment

// ---- the download ------------------------------------------------------------------------------

// Which file a download fills: recorded when it is created, checked at every later use.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The fields of the caller's update slot, all guarded by mutex.
struct SlotRef {
  std::mutex& mutex;
  std::optional<std::filesystem::path>& path;
  std::uint64_t& total;
  std::uint64_t& received;
  FileIdentity& identity;
};

// Creates the folder (if missing) and the empty file, then points the slot at it; answers the path.
// The file work happens before the slot's lock is taken.
zbase::Result<std::string> begin(std::string_view filename, std::optional<std::uint64_t> total,
                                 const std::filesystem::path& folder, SlotRef slot);

struct ChunkFigures {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};

// Decodes data, then, under the slot's lock, appends it to the download's file and counts it.
// The caller works out the percentage and emits the event after this returns (the lock is free).
zbase::Result<ChunkFigures> append_chunk(std::string_view data, SlotRef slot);

struct Started {
  std::string path;  // as answered to the page (invalid UTF-8 replaced)
  pid_t pid = 0;     // the installer's process, for the caller to reap; never waited for here
};

// Checks the finished file and starts it by its kind, standard output and error to /dev/null,
// standard input inherited. The slot is left unchanged.
zbase::Result<Started> install(SlotRef slot);

}  // namespace zivek::updater
