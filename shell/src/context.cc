// Context values: semantic versions, the embedded asset table and the page API script.
#include "zshell/context.h"

#include <brotli/decode.h>

#include <cstdint>

#include "embedded/zshell_embedded_page_api_template.h"
#include "zshell/gobject.h"

namespace zshell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric identifier: digits only, no leading zero unless it is "0", within 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric pre-release identifiers carry no
// leading zero (build identifiers may).
bool valid_identifiers(std::string_view text, bool pre_release) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      if (!is_identifier_char(c)) return false;
      if (!is_digit(c)) numeric = false;
    }
    if (pre_release && numeric && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

std::optional<SemVer> SemVer::parse(std::string_view text) {
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  if (has_pre && !valid_identifiers(pre, true)) return std::nullopt;
  if (has_build && !valid_identifiers(build, false)) return std::nullopt;

  std::uint64_t numbers[3] = {0, 0, 0};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;  // exactly two dots
    const auto n = parse_number(core.substr(start, i < 2 ? dot - start : core.npos));
    if (!n) return std::nullopt;
    numbers[i] = *n;
    start = dot + 1;
  }
  SemVer v;
  v.major = numbers[0];
  v.minor = numbers[1];
  v.patch = numbers[2];
  v.pre_release = std::string(pre);
  v.build = std::string(build);
  return v;
}

AssetTable::AssetTable(std::vector<Asset> assets) : assets_(std::move(assets)) {}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (const Asset& asset : assets_) {
    if (asset.key != key) continue;
    // Streamed, since the table does not record the plain size; a damaged stream finds nothing.
    const Owner<BrotliDecoderState, BrotliDecoderDestroyInstance> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return std::nullopt;
    std::string out;
    std::size_t available_in = asset.brotli.size();
    const auto* next_in = reinterpret_cast<const std::uint8_t*>(asset.brotli.data());
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buffer[16384];
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::size_t available_out = sizeof buffer;
      auto* next_out = reinterpret_cast<std::uint8_t*>(buffer);
      result = BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
      out.append(buffer, sizeof buffer - available_out);
    }
    // Trailing bytes after the end of the stream mean the stored asset is not what was embedded.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string_view page_api_script() { return embedded::page_api_template; }

}  // namespace zshell
