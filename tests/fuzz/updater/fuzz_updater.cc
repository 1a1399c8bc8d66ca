// libFuzzer target: the chunk decoder and the installer-name sanitiser on arbitrary bytes, with the
// properties every answer must have; the fast chunk decoder is checked against the exact one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/updater_logic.h"
#include "zbase/base64.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool alphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Decoder: fails exactly when a byte before the first "=" is neither alphabet nor blank; otherwise
  // gives 6 bits per value, whole bytes only.
  std::size_t values = 0;
  bool valid = true;
  for (char c : input) {
    if (c == '=') break;
    if (alphabet(c)) {
      ++values;
    } else if (c != '\t' && c != '\n' && c != '\r' && c != ' ') {
      valid = false;
      break;
    }
  }
  const auto decoded = zbase::decode_base64(input);
  check(decoded.has_value() == valid);
  if (decoded) check(decoded->size() == values * 6 / 8 && decoded->size() <= (size / 4) * 3 + 3);

  // The group-at-a-time decoder gives exactly what the byte-at-a-time one gives, into a buffer that
  // still holds an earlier answer.
  static std::string reused;
  std::string exact;
  const bool exact_ok = zbase::decode_base64_exact_into(input, exact);
  check(exact_ok == valid);
  check(zbase::decode_base64_into(input, reused) == exact_ok);
  check(reused == exact);
  if (decoded) check(*decoded == exact);

  // Sanitiser: a kept name is short, of safe characters only, not dotted at either end, and of a kind.
  const auto name = zivek::updater::sanitise_installer_name(input);
  if (name) {
    const std::string& n = *name;
    check(!n.empty() && n.size() <= zivek::updater::longest_name);
    check(n.front() != '.' && n.back() != '.');
    for (char c : n)
      check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_');
    check(zivek::updater::installer_kind(n).has_value());
  } else {
    check(name.error() == "bad installer name" || name.error() == "unsupported installer kind");
  }
  return 0;
}
