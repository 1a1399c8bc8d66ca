// bench-json: the page messages' JSON reading, the hand-written reader (base/src/json_reader.cc)
// beside the same reading on nlohmann's SAX parser (sax_reader.h), in one run, interleaved (hand, sax,
// sax, hand) so that drift in the machine falls on both. Messages: an installer chunk as the updater
// sends it (256 KiB of base64 in {"data": ...}) and a typical small call. Prints microseconds per
// message (and MiB/s for the chunk) as median, IQR and min-max of several blocks.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "zbase/json_reader.h"
#include "sax_reader.h"
#include "spread.h"

namespace {

using Clock = std::chrono::steady_clock;

using zshell::bench::Spread;
using zshell::bench::spread_of;

void print(const char* what, const Spread& s, const char* unit) {
  std::printf("  %-34s median %9.2f  IQR %9.2f-%-9.2f min-max %9.2f-%-9.2f %s\n", what, s.median, s.q1, s.q3, s.min,
              s.max, unit);
}

// Microseconds per read of text, over one block of n reads.
template <class Read>
double block(const std::string& text, int n, Read read) {
  std::size_t sink = 0;
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    const auto value = read(text);
    if (!value) std::abort();
    sink += value->size();
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / n;
  if (sink == 0) std::abort();
  return us;
}

void compare(const char* name, const std::string& text, int per_block, int blocks) {
  const auto hand = [](const std::string& t) { return zbase::read_json(t); };
  const auto sax = [](const std::string& t) { return zshell::bench::sax_read_json(t, zbase::json_max_depth); };
  if (*hand(text) != *sax(text)) {
    std::fprintf(stderr, "the readers disagree on %s\n", name);
    std::exit(1);
  }
  std::vector<double> h, s;
  for (int b = 0; b < blocks; ++b) {
    h.push_back(block(text, per_block, hand));
    s.push_back(block(text, per_block, sax));
    s.push_back(block(text, per_block, sax));
    h.push_back(block(text, per_block, hand));
  }
  std::printf("%s (%zu bytes), %d blocks of %d reads each:\n", name, text.size(), 2 * blocks, per_block);
  const Spread hs = spread_of(h), ss = spread_of(s);
  print("hand-written, us per message", hs, "");
  print("nlohmann SAX, us per message", ss, "");
  if (text.size() > 4096) {
    const double mib = static_cast<double>(text.size()) / (1024.0 * 1024.0);
    std::printf("  throughput, medians: hand-written %.0f MiB/s, nlohmann SAX %.0f MiB/s\n", mib / (hs.median / 1e6),
                mib / (ss.median / 1e6));
  }
  std::printf("  nlohmann SAX / hand-written, medians: %.2f\n", ss.median / hs.median);
}

}  // namespace

int main() {
  std::string base64(256 * 1024, 'A');
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::uint64_t x = 88172645463325252ULL;
  for (char& c : base64) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = alphabet[x % 64];
  }
  compare("installer chunk", "{\"data\":\"" + base64 + "\"}", 20, 15);
  compare("small call", R"({"op":"set_size","width":1280,"height":800,"label":"main"})", 20000, 15);
  return 0;
}
