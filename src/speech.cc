#include "speech.h"

#include <sys/wait.h>

#include "core/spawn.h"
#include "core/speech_logic.h"
#include "zbase/os_error.h"

namespace zivek {

namespace {

// The speech client and its helpers are looked up on the search path and keep our standard input.
constexpr SpawnOptions quiet_on_path{.search_path = true, .quiet = true};

void request_stop() {
  // Standard streams inherited; how it ends does not matter.
  (void)spawn_and_wait(speech::stop_arguments(), SpawnOptions{.search_path = true});
}

// The availability flags: touched only on the GTK main thread.
bool availability_probed = false;
bool availability_found = false;

}  // namespace

std::optional<std::string> spd_say_available() {
  const auto status = spawn_and_wait(speech::probe_arguments(), quiet_on_path);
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

zbase::Status<> tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate) {
  if (!spd_say_available()) return zbase::fail("no tts backend");
  const std::string cut = speech::cut_text(speech::without_nul(text));
  if (speech::is_blank(cut)) return {};
  request_stop();

  const auto speaker = spawn_clean(speech::speak_arguments(cut, lang, rate), quiet_on_path);
  if (!speaker) return zbase::fail(zbase::os_error_text(speaker.error()));
  reap_when_done(*speaker);  // not waited for
  return {};
}

int tts_rate_value(float rate) { return speech::rate_value(rate); }

}  // namespace zivek
