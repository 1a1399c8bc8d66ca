#include "updater.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/spawn.h"
#include "core/updater_logic.h"

namespace zivek {

namespace {

updater::SlotRef slot_ref(UpdateSlot& slot) {
  return updater::SlotRef{slot.mutex, slot.path, slot.total, slot.received, slot.identity};
}

}  // namespace

zbase::Result<std::string> zivek_update_begin(const std::string& filename, std::optional<std::uint64_t> total,
                                               UpdateSlot& slot) {
  auto path = updater::begin(filename, total, updater::download_folder(), slot_ref(slot));
  if (!path) return zbase::fail(std::move(path).error());
  return std::move(path).value();
}

zbase::Result<std::uint64_t> zivek_update_chunk(std::string_view data, UpdateSlot& slot, zshell::App& app) {
  auto figures = updater::append_chunk(data, slot_ref(slot));
  if (!figures) return zbase::fail(std::move(figures).error());
  // The slot's lock is free again: the percentage and the event come after it.
  const UpdateProgress progress{figures->received, figures->total,
                                updater::progress_percent(figures->received, figures->total)};
  (void)emit_update_progress(app, progress);  // the page's progress bar is not worth failing a chunk over
  return figures->received;
}

zbase::Result<std::string> zivek_update_install(UpdateSlot& slot, zshell::App& app) {
  auto started = updater::install(slot_ref(slot));
  if (!started) return zbase::fail(std::move(started).error());
  reap_when_done(started->pid);  // not waited for
  try {
    std::thread(quit_after_delay, app).detach();
  } catch (const std::system_error&) {
    // The installer is already running and needs the program gone: end the loop now instead.
    (void)app.exit(0);
  }
  return std::move(started->path);
}

zbase::Status<> emit_update_progress(zshell::App& app, const UpdateProgress& progress) {
  const std::string text = updater::progress_json(progress.received, progress.total, progress.percent);
  // As text: pages get the members in the order received, total, percent.
  return app.emit_text(updater::progress_event, text);
}

void quit_after_delay(zshell::App app) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(900'000'000));
  if (!app.exit(0)) app.cleanup_and_exit(0);
}

}  // namespace zivek
