// Installer download and launch: the page streams an installer in base64 chunks, then starts it.
// The three commands run on the GTK main thread inside the dispatcher's call.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/updater_logic.h"
#include "zbase/result.h"
#include "zshell/shell.h"

namespace zivek {

struct UpdateSlot {
  std::mutex mutex;
  std::optional<std::filesystem::path> path;  // guarded by mutex
  std::uint64_t total = 0;                    // guarded by mutex
  std::uint64_t received = 0;                 // guarded by mutex
  // Which file begin created at path: chunks and install use no other. Guarded by mutex.
  updater::FileIdentity identity;
};

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

zbase::Result<std::string> zivek_update_begin(const std::string& filename, std::optional<std::uint64_t> total,
                                               UpdateSlot& slot);
zbase::Result<std::uint64_t> zivek_update_chunk(std::string_view data, UpdateSlot& slot, zshell::App& app);
zbase::Result<std::string> zivek_update_install(UpdateSlot& slot, zshell::App& app);

// Emits "zivek://update-progress" with the progress to every page and listener.
zbase::Status<> emit_update_progress(zshell::App& app, const UpdateProgress& progress);

// Body of the thread started by a successful install: ends the program 0.9 s later with status 0.
void quit_after_delay(zshell::App app);

}  // namespace zivek
