#include "speech.h"

#include <glib.h>
#include <sys/wait.h>

#include <cerrno>
#include <vector>

#include "core/common.h"
#include "core/speech_logic.h"

namespace zivek {

namespace {

// A NULL-terminated argv view over strings that outlive the spawn call.
std::vector<gchar*> argv_of(std::vector<std::string>& args) {
  std::vector<gchar*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs args (looked up on the search path, never through a shell) and waits for it to end.
// Returns the wait status, or nothing when it could not be started.
std::optional<int> run_and_wait(std::vector<std::string> args, GSpawnFlags streams) {
  auto argv = argv_of(args);
  gint status = 0;
  GError* error = nullptr;
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN | streams);
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, nullptr, nullptr, &status,
                    &error)) {
    g_clear_error(&error);
    return std::nullopt;
  }
  return status;
}

// The errno behind a spawn failure: GLib reports the child's exec errno as a spawn error code.
int errno_of_spawn_error(const GError* error) {
  if (error == nullptr || error->domain != G_SPAWN_ERROR) return EIO;
  switch (error->code) {
    case G_SPAWN_ERROR_FORK: return EAGAIN;
    case G_SPAWN_ERROR_NOMEM: return ENOMEM;
    case G_SPAWN_ERROR_CHDIR: return ENOENT;
    case G_SPAWN_ERROR_ACCES: return EACCES;
    case G_SPAWN_ERROR_PERM: return EPERM;
    case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
    case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOENT: return ENOENT;
    case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
    case G_SPAWN_ERROR_LOOP: return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
    case G_SPAWN_ERROR_IO: return EIO;
    case G_SPAWN_ERROR_NFILE: return ENFILE;
    case G_SPAWN_ERROR_MFILE: return EMFILE;
    case G_SPAWN_ERROR_INVAL: return EINVAL;
    case G_SPAWN_ERROR_ISDIR: return EISDIR;
    case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
    default: return EIO;
  }
}

// Child watch of a finished speaker: GLib has already collected its exit status, so no zombie stays.
void reap_speaker(GPid pid, gint /*status*/, gpointer /*data*/) { g_spawn_close_pid(pid); }

void request_stop() {
  // Standard streams inherited; how it ends does not matter.
  (void)run_and_wait(speech::stop_arguments(), static_cast<GSpawnFlags>(0));
}

// The availability flags: touched only on the GTK main thread.
bool availability_probed = false;
bool availability_found = false;

}  // namespace

std::optional<std::string> spd_say_available() {
  const auto status = run_and_wait(speech::probe_arguments(),
                                   static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL));
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) return std::nullopt;
  return std::string("spd-say");
}

bool tts_available() {
  if (!availability_probed) {
    availability_found = spd_say_available().has_value();
    availability_probed = true;
  }
  return availability_found;
}

void tts_stop() {
  if (spd_say_available()) request_stop();
}

zshell::Status tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate) {
  if (!spd_say_available()) return zshell::error("no tts backend");
  const std::string cut = speech::cut_text(speech::without_nul(text));
  if (speech::is_blank(cut)) return {};
  request_stop();

  auto args = speech::speak_arguments(cut, lang, rate);
  auto argv = argv_of(args);
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                              G_SPAWN_CHILD_INHERITS_STDIN | G_SPAWN_STDOUT_TO_DEV_NULL |
                                              G_SPAWN_STDERR_TO_DEV_NULL);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, flags, nullptr, nullptr, &pid, &error)) {
    const int errnum = errno_of_spawn_error(error);
    g_clear_error(&error);
    return zshell::error(os_error_text(errnum));
  }
  // Not waited for; the main loop reaps it when it ends so that no zombie is left behind.
  g_child_watch_add(pid, reap_speaker, nullptr);
  return {};
}

int tts_rate_value(float rate) { return speech::rate_value(rate); }

}  // namespace zivek
