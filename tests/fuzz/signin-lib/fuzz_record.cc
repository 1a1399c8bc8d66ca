// The stored-text reader of the shared record: never crashes, accepts only records that satisfy the
// rules, and reads back exactly what its writer wrote.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zsignin/signin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = zsignin::parse_shared_record(text);
  if (!record) return 0;
  const auto again = zsignin::shared_record_new(record->user_id, record->refresh_token);
  if (record->v != 1 || !again) std::abort();  // the reader let a rule breach through
  const auto written = zsignin::shared_record_to_json(*record);
  const auto round = zsignin::parse_shared_record(written);
  if (!round || !(*round == *record)) std::abort();
  return 0;
}
