// What the two ends of the page channel share: the UI process (page_channel.cc) and our web-process
// extension (webext/page_extension.cc). Header-only and free of GTK, so that both sides build from it.
#pragma once
#include <string>
#include <string_view>

namespace zshell::protocol {

constexpr const char* call_message = "zshell.call";              // (address, document, command, JSON bytes)
constexpr const char* bytes_call_message = "zshell.call-bytes";  // the same with a raw byte body
constexpr const char* reply_message = "zshell.reply";            // (ok, text)
constexpr const char* event_message = "zshell.event";            // (document, event, id, JSON payload)

// The answer to a call that admission refuses; the web process gives the same for a stale document.
inline std::string refusal_text(std::string_view command) {
  return "command " + std::string(command) + " not allowed for this window and page";
}

}  // namespace zshell::protocol
