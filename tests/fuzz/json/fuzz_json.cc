// The strict JSON reader on arbitrary bytes: it accepts exactly what nlohmann's parser accepts,
// with the same value and types, except that it refuses nesting deeper than its limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "zbase/json_reader.h"
#include "json_same.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ours = zbase::read_json(text);
  const nlohmann::json theirs = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (theirs.is_discarded()) {
    if (ours) {
      std::fprintf(stderr, "accepted a text that nlohmann refuses\n");
      std::abort();
    }
    return 0;
  }
  if (!ours) {
    if (zbase::test::json_depth(theirs) > zbase::json_max_depth) return 0;
    std::fprintf(stderr, "refused a text that nlohmann accepts\n");
    std::abort();
  }
  if (!zbase::test::json_same(*ours, theirs)) {
    std::fprintf(stderr, "values differ\n");
    std::abort();
  }
  return 0;
}
