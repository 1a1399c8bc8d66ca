// A plain base64 encoder (standard alphabet) for tests that need encoded text: the product only decodes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace ztest {

// bytes as base64, with "=" padding to a whole group when padded.
inline std::string encode_base64(std::string_view bytes, bool padded = true) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(alphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) out.push_back(alphabet[(acc << (6 - bits)) & 63]);
  while (padded && out.size() % 4 != 0) out.push_back('=');
  return out;
}

}  // namespace ztest
