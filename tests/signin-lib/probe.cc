// signin-lib-probe: makes one sign-in exchange with the library and prints its outcome as one JSON
// line, for the HTTPS tests (test_http.py) that run the platform's server side.
//   signin-lib-probe mint TOKEN | session TICKET | refresh TOKEN | logout TOKEN | signout DIR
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
