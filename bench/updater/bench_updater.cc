// Streams a large installer through the updater's chunk path (decode + append, exactly as a page's
// zivek_update_chunk calls run it) in 256 KiB base64 chunks, and prints the decoded throughput and the
// peak resident memory, which should stay flat whatever the size: only the chunk in flight is held.
//   bench-updater [MiB ...]   (default: 64 1024); the file goes to $TMPDIR (else /tmp) and is removed.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "core/updater_logic.h"
#include "zbase/base64.h"

namespace {

constexpr std::size_t chunk_text_size = 256 * 1024;            // base64 characters per chunk
constexpr std::size_t chunk_bytes = chunk_text_size / 4 * 3;   // 192 KiB decoded

std::string base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(bytes.size() / 3 * 4 + 4);
  for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                            (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  return out;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::uint64_t> sizes_mib;
  for (int i = 1; i < argc; ++i) sizes_mib.push_back(std::strtoull(argv[i], nullptr, 10));
  if (sizes_mib.empty()) sizes_mib = {64, 1024};

  std::string bytes(chunk_bytes, '\0');
  std::mt19937_64 random(42);
  for (char& b : bytes) b = static_cast<char>(random());
  const std::string chunk = base64(bytes);

  const std::filesystem::path folder = zivek::updater::download_folder();
  std::printf("chunk: %zu base64 characters (%zu bytes decoded); folder %s\n", chunk.size(), bytes.size(),
              folder.c_str());
  std::printf("start: peak RSS %.1f MiB\n", peak_rss_mib());

  for (const std::uint64_t mib : sizes_mib) {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
    std::uint64_t total = 0, received = 0;
    zivek::updater::FileIdentity identity;
    zivek::updater::SlotRef slot{mutex, path, total, received, identity};

    const std::uint64_t target = mib * 1024 * 1024;
    auto begun = zivek::updater::begin("bench-installer.AppImage", target, folder, slot);
    if (!begun) {
      std::fprintf(stderr, "begin: %s\n", begun.error().c_str());
      return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    while (received < target) {
      auto figures = zivek::updater::append_chunk(chunk, slot);
      if (!figures) {
        std::fprintf(stderr, "chunk: %s\n", figures.error().c_str());
        return 1;
      }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double decoded_mib = static_cast<double>(received) / (1024.0 * 1024.0);
    std::printf("%6llu MiB: %7.1f MiB/s decoded+appended (%.2f s, %llu chunks), peak RSS %.1f MiB\n",
                static_cast<unsigned long long>(mib), decoded_mib / seconds, seconds,
                static_cast<unsigned long long>((received + chunk_bytes - 1) / chunk_bytes), peak_rss_mib());
    std::error_code ec;
    std::filesystem::remove(*path, ec);
  }

  // The decoder alone, for comparison with the file writes; beside it the byte-at-a-time decoder that
  // it must agree with, and the same chunk wrapped in lines of 76 characters (blanks between groups).
  std::string wrapped;
  for (std::size_t at = 0; at < chunk.size(); at += 76) wrapped += chunk.substr(at, 76) + "\r\n";
  const auto decoder_figure = [](const char* what, const std::string& text, bool (*decode)(std::string_view, std::string&)) {
    std::string out;
    const int rounds = 512;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) decode(text, out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %.1f MiB/s decoded, %.1f us per chunk\n", what,
                static_cast<double>(rounds) * static_cast<double>(out.size()) / (1024.0 * 1024.0) / seconds,
                seconds / rounds * 1e6);
  };
  decoder_figure("decoder alone", chunk, zbase::decode_base64_into);
  decoder_figure("decoder alone, lines of 76", wrapped, zbase::decode_base64_into);
  decoder_figure("byte-at-a-time decoder", chunk, zbase::decode_base64_exact_into);
  return 0;
}
