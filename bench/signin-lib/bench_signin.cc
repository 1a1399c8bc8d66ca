// bench-signin: how fast the shared record's stored text is read and written, and how long an
// uncontended device lock takes to acquire and release, and what a record read from the Secret Service
// costs. Prints figures; asserts nothing.
//   bench-signin [DIR]   (DIR: where to take the lock; a fresh temporary directory by default)
// The keyring figures need a session bus with a Secret Service (tools/bench provides one); they use an
// entry of their own, never the shared record.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <variant>

#include "zsignin/signin.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
void measure(const char* name, int rounds, F&& f) {
  for (int i = 0; i < rounds / 10; ++i) f();  // warm up
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) f();
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
  std::printf("%-40s %12.0f ns/op  %10.0f op/s  (%d rounds)\n", name, ns, 1e9 / ns, rounds);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const auto small = zsignin::shared_record_new("user_42", "refresh-token-0123456789abcdef");
  const auto large = zsignin::shared_record_new(std::string(64, 'u'), std::string(4096, 't'));
  const std::string small_text = zsignin::shared_record_to_json(*small);
  const std::string large_text = zsignin::shared_record_to_json(*large);
  const std::string extra_text = R"({"v":1,"meta":{"device":"x","tags":[1,2,3,{"a":null}]},"user_id":"user_42",)"
                                 R"("refresh_token":"refresh-token-0123456789abcdef","updated_at":1700000000000})";
  volatile std::size_t sink = 0;

  measure("parse record (small)", 200000, [&] { sink = sink + zsignin::parse_shared_record(small_text)->user_id.size(); });
  measure("parse record (4096-byte token)", 20000, [&] { sink = sink + zsignin::parse_shared_record(large_text)->user_id.size(); });
  measure("parse record (extra member)", 200000, [&] { sink = sink + zsignin::parse_shared_record(extra_text)->user_id.size(); });
  measure("write record (small)", 200000, [&] { sink = sink + zsignin::shared_record_to_json(*small).size(); });

  fs::path dir;
  bool own = false;
  if (argc > 1) {
    dir = argv[1];
  } else {
    std::string tmpl = (fs::temp_directory_path() / "bench-signin.XXXXXX").string();
    dir = ::mkdtemp(tmpl.data());
    own = true;
  }
  measure("device lock acquire + release", 5000, [&] {
    auto lock = zsignin::acquire_device_lock(dir, std::chrono::milliseconds(0));
    sink = sink + (lock ? 1 : 0);
  });
  measure("read sign-out stamp", 20000, [&] { sink = sink + static_cast<std::size_t>(zsignin::read_signed_out_at(dir)); });
  measure("write sign-out stamp", 5000, [&] { sink = sink + (zsignin::write_signed_out_at(dir) ? 1 : 0); });
  std::printf("sign-in directory: %s\n", dir.c_str());

  const zsignin::VaultNames bench_names{"ir.zivek.desktop.signin.bench", "bench-" + std::to_string(::getpid())};
  if (auto stored = zsignin::vault_store(bench_names, small_text); stored.has_value()) {
    measure("read record from the keyring", 200, [&] {
      auto record = zsignin::read_shared_record(bench_names);
      sink = sink + (std::holds_alternative<zsignin::SharedRecord>(record) ? 1 : 0);
    });
    measure("store record in the keyring", 100, [&] { sink = sink + (zsignin::vault_store(bench_names, small_text).has_value() ? 1 : 0); });
    (void)zsignin::vault_delete(bench_names);
  } else {
    std::printf("%-40s skipped: no Secret Service on the session bus\n", "read record from the keyring");
  }
  if (own) fs::remove_all(dir);
  return 0;
}
