// Reply bodies as the exchanges read them: parsed as JSON, then the members of the ticket mint and
// of the client session taken out. Never crashes; what it accepts satisfies the exchanges' rules.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > zsignin::detail::max_body_bytes) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto value = zsignin::detail::parse_reply_body(body);
  if (!value) return 0;
  if (auto ticket = zsignin::detail::ticket_from_reply(value.value()); ticket && ticket.value().size() < 16)
    std::abort();
  if (auto session = zsignin::detail::session_from_reply(value.value()); session && session->user_id.empty())
    std::abort();
  return 0;
}
