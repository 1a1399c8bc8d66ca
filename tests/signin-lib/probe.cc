// signin-lib-probe: makes one sign-in exchange with the library and prints its outcome as one JSON
// line, for the HTTPS tests (test_http.py) that run the platform's server side.
//   signin-lib-probe mint TOKEN | session TICKET | refresh TOKEN | logout TOKEN | signout DIR
//                    | two-live TOKEN (two ticket mints on one client, the second read first)
// ZSIGNIN_TEST_ORIGIN, when set, replaces the client's origin (a test server on another port).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zsignin/signin.h"

using namespace zsignin;
using nlohmann::json;

namespace {

template <typename T>
json outcome(const Result<T, NetError>& r) {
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
