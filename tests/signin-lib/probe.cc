// signin-lib-probe: makes one sign-in exchange with the library and prints its outcome as one JSON
// line, for the HTTPS tests (test_http.py) that run the platform's server side.
//   signin-lib-probe mint TOKEN | session TICKET | refresh TOKEN | logout TOKEN | signout DIR
//                    | two-live TOKEN (two ticket mints on one client, the second read first)
//                    | hold-slow DIR (a holder of the device lock in DIR: see below)
// ZSIGNIN_TEST_ORIGIN, when set, replaces the client's origin (a test server on another port).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>

#include "zsignin/signin.h"

using namespace zsignin;
using nlohmann::json;

namespace {

template <typename T>
json outcome(const zbase::Result<T, NetError>& r) {
  if (!r) return {{"err", static_cast<int>(r.error())}};
  return {{"ok", r.value()}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s mint|session|refresh|logout|signout ARG\n", argv[0]);
    return 64;
  }
  const std::string op = argv[1];
  const std::string arg = argv[2];
  auto client = signin_http_client();
  if (const char* origin = std::getenv("ZSIGNIN_TEST_ORIGIN")) client.origin = origin;
  json out;
  if (op == "mint") {
    out = outcome(mint_ticket(client, arg));
  } else if (op == "session") {
    auto r = exchange_client_session(client, arg);
    if (r) out = {{"ok", {{"user_id", r->user_id}, {"access_token", r->access_token}, {"refresh_token", r->refresh_token}}}};
    else out = {{"err", static_cast<int>(r.error())}};
  } else if (op == "refresh") {
    out = outcome(refresh_session(client, arg));
  } else if (op == "logout") {
    logout_everywhere(client, arg);
    out = {{"ok", true}};
  } else if (op == "two-live") {
    const json body = {{"panel", "tovu-desktop"}};
    auto first = client.post_json("/api/sso/ticket", body, {{"authorization", "Bearer " + arg}});
    auto second = client.post_json("/api/sso/ticket", body, {{"authorization", "Bearer " + arg}});
    if (!first || !second) return 1;
    auto b = read_json_response(std::move(second.value()));
    auto a = read_json_response(std::move(first.value()));
    out = {{"first", a ? a.value() : json(static_cast<int>(a.error()))},
           {"second", b ? b.value() : json(static_cast<int>(b.error()))}};
  } else if (op == "hold-slow") {
    // Takes the device lock (trying again while it is busy), then, holding it, makes a refresh and a
    // ticket mint and counts one up in the shared record (its user id "count_N"), as a sign-in job
    // does its read-change-write. Prints when it held the lock (real-time milliseconds), the count it
    // read and the one it wrote.
    std::optional<DeviceLock> lock;
    for (int attempt = 0; attempt < 100 && !lock; ++attempt) {
      auto taken = acquire_device_lock(arg, std::chrono::milliseconds(3000));
      if (taken) lock.emplace(std::move(taken.value()));
    }
    if (!lock) return 2;
    const std::int64_t start = now_millis();
    auto refreshed = refresh_session(client, "driver-refresh-token-0123456789");
    auto ticket = mint_ticket(client, "driver-access-token");
    int read = -1;
    auto record = read_shared_record(vault_names());
    if (auto* r = std::get_if<SharedRecord>(&record); r && r->user_id.starts_with("count_")) read = std::stoi(r->user_id.substr(6));
    bool stored = false;
    if (read >= 0) {
      auto next = shared_record_new("count_" + std::to_string(read + 1), "driver-refresh-token-0123456789");
      stored = next && vault_store(vault_names(), shared_record_to_json(*next)).has_value();
    }
    const std::int64_t end = now_millis();
    release_device_lock(*lock);
    out = {{"start", start}, {"end", end}, {"read", read}, {"stored", stored}, {"refresh", refreshed.has_value()},
           {"mint", ticket.has_value()}};
  } else if (op == "signout") {
    auto context = signin_context(arg);
    context.client = std::move(client);
    auto r = sign_out_everywhere(context);
    if (r) out = {{"ok", r.value()}};
    else out = {{"err", signin_error_word(r.error())}};
  } else {
    return 64;
  }
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
