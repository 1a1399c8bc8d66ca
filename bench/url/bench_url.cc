// bench-url: parse throughput of the URL parser for typical panel addresses, and the cost of the host
// checks the program makes on them (parse + host comparison, and a grant pattern test). Prints figures.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "zurl/url.h"
#include "zurl/url_pattern.h"

// Counts heap allocations, to show what a parse allocates besides the result's own text.
std::atomic<std::size_t> g_allocations{0};

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the optimiser from dropping the work.
std::atomic<std::size_t> g_sink{0};

template <typename F>
double ns_per_op(std::size_t ops, F&& body) {
  body();  // warm up (ICU set-up, per-thread buffers)
  const auto start = Clock::now();
  for (std::size_t i = 0; i < ops; ++i) body();
  const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  return elapsed / static_cast<double>(ops);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rounds = argc > 1 ? std::stoul(argv[1]) : 200000;

  struct Input {
    const char* label;
    const char* text;
  };
  const Input inputs[] = {
      {"panel address", "https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12"},
      {"hand-off address", "https://app.zivek.ir/sso/handoff?ticket=9f2c61d0a4b8e7&next=%2Fapp%2Freferral%3Fstandalone%3D1"},
      {"second host", "https://web.zivek.ir/games/battle/42?lang=fa#lobby"},
      {"upper case, default port", "HTTPS://APP.ZIVEK.IR:443/app/referral"},
      {"internationalised host", "https://\xef\xbd\x81pp.zivek.ir/app/referral"},
      {"dot segments", "https://app.zivek.ir/app/./x/../referral/%2e%2e/referral"},
      {"IPv6 host", "https://[::ffff:127.0.0.1]:8443/app/referral"},
      {"local page", "zivek://localhost/index.html"},
  };

  std::printf("bench-url: %zu rounds per figure\n", rounds);
  std::printf("%-28s %10s %12s\n", "parse", "ns/URL", "allocations");
  double total = 0;
  for (const Input& in : inputs) {
    const double ns = ns_per_op(rounds, [&] {
      const auto url = zurl::Url::parse(in.text);
      g_sink.fetch_add(url ? url->href().size() : 0, std::memory_order_relaxed);
    });
    total += ns;
    const std::size_t before = g_allocations.load();
    {
      const auto url = zurl::Url::parse(in.text);
      g_sink.fetch_add(url ? url->href().size() : 0, std::memory_order_relaxed);
    }
    std::printf("%-28s %10.1f %12zu\n", in.label, ns, g_allocations.load() - before);
  }
  std::printf("%-28s %10.1f\n", "mean", total / static_cast<double>(std::size(inputs)));

  const auto base = zurl::Url::parse("https://app.zivek.ir/app/referral?standalone=1&sv=1.1.0.12");
  const double relative = ns_per_op(rounds, [&] {
    const auto url = zurl::Url::parse("../index.html?x=1#top", &*base);
    g_sink.fetch_add(url ? url->href().size() : 0, std::memory_order_relaxed);
  });
  std::printf("%-28s %10.1f\n", "relative to the panel", relative);

  // The check made for every window command and permission request: parse the page address and compare
  // its host with the panel host, byte for byte.
  const std::string panel_host(base->hostname());
  const char* pages[] = {"https://app.zivek.ir/app/referral?standalone=1", "https://evil.test/?https://app.zivek.ir",
                         "https://APP.zivek.ir./x"};
  std::printf("\n%-28s %10s\n", "host check", "ns/check");
  const double same_host = ns_per_op(rounds, [&] {
    std::size_t same = 0;
    for (const char* p : pages) {
      const auto url = zurl::Url::parse(p);
      same += url && url->scheme() == "https" && url->hostname() == panel_host;
    }
    g_sink.fetch_add(same, std::memory_order_relaxed);
  }) / static_cast<double>(std::size(pages));
  std::printf("%-28s %10.1f\n", "parse + host comparison", same_host);

  const auto grant = zurl::UrlPattern::compile("https://*.zivek.ir");
  std::vector<zurl::Url> parsed;
  for (const char* p : pages) parsed.push_back(*zurl::Url::parse(p));
  const double pattern = ns_per_op(rounds, [&] {
    std::size_t hits = 0;
    for (const auto& u : parsed) hits += grant->test(u);
    g_sink.fetch_add(hits, std::memory_order_relaxed);
  }) / static_cast<double>(parsed.size());
  std::printf("%-28s %10.1f\n", "grant pattern test", pattern);
  return 0;
}
