// Native text-to-speech through speech-dispatcher's command-line client `spd-say`.
// All calls run on the GTK main thread, inside the dispatcher's call.
#pragma once
#include <optional>
#include <string>

#include "zbase/result.h"

namespace zivek {

// Runs `which spd-say` (waited for); "spd-say" when it reports the program present.
std::optional<std::string> spd_say_available();

// Whether spd-say was found at the first call of the process; later calls answer the stored value.
bool tts_available();

// Asks speech-dispatcher to stop speaking (when spd-say is present); never fails.
void tts_stop();

// Stops the current speech and speaks text (without its NUL characters, at most 400 characters) with the rate (0.1 to 2.0, 1 is
// normal) and, when given, the language's primary subtag. The speaking process is not waited for.
zbase::Status<> tts_speak(const std::string& text, const std::optional<std::string>& lang, float rate);

// The spd-say rate value for a rate (-90 to 100).
int tts_rate_value(float rate);

}  // namespace zivek
