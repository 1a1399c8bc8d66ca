/*
 * Turns the JSON text of a page call into a key, a command and one body, and supplies the key
 * handling around it. new_page_key makes a key, page_api_with_key writes it into a script, and
 * keys_equal compares two of them. parse_envelope only extracts the key a call carries; it does
 * not judge it, so comparing is left to the caller. Bad input yields nullopt, while a failure of
 * the random source ends the process.
 */
#include "envelope.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "json_reader.h"

namespace zshell::detail {

std::optional<Envelope> parse_envelope(std::string_view text, std::string* command_out) {
  std::optional<Json> parsed = read_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Json& value = *parsed;
  const auto key = value.find("k");
  const auto command = value.find("c");
  // Set before the remaining checks, so a caller can name the command in its refusal even when the
  // result is nullopt. It stays untouched if there is no string command.
  if (command_out && command != value.end() && command->is_string()) *command_out = command->get<std::string>();
  if (key == value.end() || !key->is_string() || command == value.end() || !command->is_string()) {
    return std::nullopt;
  }
  Envelope envelope;
  envelope.key = std::move(key->get_ref<std::string&>());
  envelope.command = command->get<std::string>();
  const auto args = value.find("a");
  const auto raw = value.find("b64");
  // Presence counts, not content: "a" with null is a body, while both fields or neither are
  // refused.
  if ((args == value.end()) == (raw == value.end())) return std::nullopt;  // exactly one body
  if (raw != value.end()) {
    if (!raw->is_string()) return std::nullopt;
    auto bytes = base64_decode(raw->get_ref<const std::string&>());
    if (!bytes) return std::nullopt;
    envelope.payload.raw = true;
    envelope.payload.bytes = std::move(*bytes);
  } else {
    envelope.payload.json = std::move(*args);
  }
  return envelope;
}

std::optional<std::string> base64_decode(std::string_view text) {
  auto value_of = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding is accepted only in the last two places of the final group; anywhere else '='
      // falls through to value_of and is refused.
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[k] = value_of(c);
      if (v[k] < 0) return std::nullopt;
    }
    // Four 6-bit values form 24 bits. "TQ==" gives 19, 16, 0, 0, so n is 0x4D0000; with two pads
    // only the byte 0x4D, "M", is written.
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return out;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // No early exit, so the time taken does not reveal where the first difference lies.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string new_page_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may return fewer bytes than asked or be interrupted by a signal, hence the loop.
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      stop("cannot read random bytes for a page key");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  key.reserve(32);
  for (unsigned char b : bytes) {
    key.push_back(hex[b >> 4]);
    key.push_back(hex[b & 0x0F]);
  }
  return key;
}

std::string page_api_with_key(std::string_view script_template, std::string_view key) {
  std::string out;
  out.reserve(script_template.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t at = script_template.find(page_key_placeholder, start);
    if (at == std::string_view::npos) break;
    out.append(script_template.substr(start, at - start));
    out.append(key);
    // The search resumes in the template after the placeholder, so inserted key text is never
    // scanned itself.
    start = at + page_key_placeholder.size();
  }
  out.append(script_template.substr(start));
  return out;
}

std::string dump_json(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace zshell::detail
