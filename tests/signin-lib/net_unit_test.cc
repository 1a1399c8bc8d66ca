// The parts of the HTTPS exchanges that need no server: header values, reply bodies and the members
// each exchange takes from its reply. The exchanges themselves are tested against a real HTTPS
// server (test_http.py).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "internal.h"
#include "zivek/build_config.h"
#include "zsignin/signin.h"

namespace zsignin {
namespace {

using nlohmann::json;

// Tabs, repeated spaces and bytes above 0x7F may appear in a value, while the other control
// characters and 0x7F may not.
TEST(HttpParts, HeaderValues) {
  EXPECT_TRUE(detail::header_value_ok(""));
  EXPECT_TRUE(detail::header_value_ok("Bearer  abc\t def "));
  EXPECT_TRUE(detail::header_value_ok("Bearer \xC3\xA9"));
  // The character is printed as a number on failure, since these have no visible form.
  for (char c : std::string("\n\r\x01\x1f\x7f", 5)) EXPECT_FALSE(detail::header_value_ok(std::string("Bearer a") + c)) << int(c);
  // The length is given so that the zero byte is really part of the value; from a plain literal
  // the string would be just "a".
  EXPECT_FALSE(detail::header_value_ok(std::string("a\0b", 3)));
}

// Any complete JSON value passes here, a bare number or null included; whether it is the right
// kind is left to the functions that take members from it. Text after the value, comments and
// invalid UTF-8 are refused.
TEST(HttpParts, ReplyBodies) {
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {"{}", true}, {"[1,2]", true}, {"\"text\"", true}, {"42", true}, {"null", true}, {" {\"a\":1} \n", true},
      {"", false}, {"<html>not json</html>", false}, {"{\"a\":1", false}, {"{\"a\":1}x", false},
      {"{\"a\":\"\xff\"}", false}, {"{'a':1}", false}, {"/*c*/{}", false},
  };
  for (const auto& c : cases) {
    auto value = detail::parse_reply_body(c.body);
    EXPECT_EQ(value.has_value(), c.ok) << c.body;
    if (!c.ok) {
      EXPECT_EQ(value.error(), NetError::BadResponse);
    }
  }
}

// The shortest accepted ticket has 16 characters; the row with 15 is refused. The content is not
// restricted and further members are ignored, but a number is not turned into text.
TEST(HttpParts, TicketFromTheMintReply) {
  struct Case {
    json reply;
    std::optional<std::string> ticket;
  } cases[] = {
      {{{"ticket", "0123456789abcdef"}}, "0123456789abcdef"},
      {{{"ticket", " any chars é \n!!"}, {"other", 1}}, " any chars é \n!!"},
      {{{"ticket", "0123456789abcde"}}, std::nullopt},
      {{{"ticket", 1234567890123456789}}, std::nullopt},
      {{{"other", "0123456789abcdef"}}, std::nullopt},
      {json::array({"0123456789abcdef"}), std::nullopt},
      {json("0123456789abcdef"), std::nullopt},
      {json(nullptr), std::nullopt},
  };
  for (const auto& c : cases) {
    auto ticket = detail::ticket_from_reply(c.reply);
    // An assertion, because the branches below read either the value or the error, depending on
    // which one is expected.
    ASSERT_EQ(ticket.has_value(), c.ticket.has_value()) << c.reply.dump();
    if (ticket) {
      EXPECT_EQ(ticket.value(), *c.ticket);
    } else {
      EXPECT_EQ(ticket.error(), NetError::BadResponse);
    }
  }
}

TEST(HttpParts, SessionFromTheClientSessionReply) {
  const json good = {{"user", {{"id", "user_42"}, {"name", "x"}}}, {"token", "acc"}, {"refreshToken", "ref"}};
  auto session = detail::session_from_reply(good);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "user_42");
  EXPECT_EQ(session->access_token, "acc");
  EXPECT_EQ(session->refresh_token, "ref");

  // Empty tokens are accepted as long as they are strings, unlike an empty user id, which is
  // refused below.
  json empty_tokens = good;
  empty_tokens["token"] = "";
  empty_tokens["refreshToken"] = "";
  EXPECT_TRUE(detail::session_from_reply(empty_tokens));

  std::vector<json> bad;
  for (auto change : std::vector<std::function<void(json&)>>{
           [](json& j) { j["user"]["id"] = ""; },
           [](json& j) { j["user"]["id"] = 42; },
           [](json& j) { j["user"].erase("id"); },
           [](json& j) { j["user"] = "user_42"; },
           [](json& j) { j.erase("user"); },
           [](json& j) { j.erase("refreshToken"); },
           [](json& j) { j["refreshToken"] = 5; },
           [](json& j) { j.erase("token"); },
           [](json& j) { j["token"] = nullptr; },
       }) {
    // Each change works on a new copy of the good reply, so each bad one has a single defect and a
    // refusal can be traced to it.
    json j = good;
    change(j);
    bad.push_back(j);
  }
  bad.push_back(json::array());
  for (const auto& j : bad) {
    auto s = detail::session_from_reply(j);
    ASSERT_FALSE(s) << j.dump();
    EXPECT_EQ(s.error(), NetError::BadResponse);
  }
}

TEST(HttpParts, ClientGoesToTheAppOrigin) {
  auto client = signin_http_client();
  EXPECT_EQ(client.origin, zivek::build::app_origin);
  EXPECT_EQ(client.origin.rfind("https://", 0), 0u);
  // Paths are appended with their own leading slash, as in origin + "/api/sso/session", so a slash
  // at the end here would double it.
  EXPECT_NE(client.origin.back(), '/');
}

TEST(HttpParts, AnUnsafeHeaderValueIsNeverSent) {
  // No server is needed: the request is refused before anything is built.
  auto client = signin_http_client();
  client.origin = "https://127.0.0.1:1";
  // A line break inside the value would end the header line and make the rest a header of its own.
  // The refusal is reported as Transport, the same kind of error as a failed connection.
  auto ticket = mint_ticket(client, "abc\r\nx-injected: 1");
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error(), NetError::Transport);
}

// The first three have fixed words, while other() hands back the text it was given, so callers can
// add words without a new kind.
TEST(SigninErrors, Words) {
  EXPECT_EQ(signin_error_word(SigninError::busy()), "busy");
  EXPECT_EQ(signin_error_word(SigninError::refused()), "refused");
  EXPECT_EQ(signin_error_word(SigninError::no_vault()), "no-vault");
  EXPECT_EQ(signin_error_word(SigninError::other("unavailable")), "unavailable");
  EXPECT_EQ(signin_error_word(SigninError::other("bad-ticket")), "bad-ticket");
}

// The caller chooses only the directory. The 3 s wait is well below the 20 s after which a lock
// file counts as stale, so a lock left behind a moment ago gives busy.
TEST(SigninErrors, ContextDefaults) {
  auto context = signin_context("/x/y");
  EXPECT_EQ(context.dir, "/x/y");
  EXPECT_EQ(context.lock_wait, std::chrono::milliseconds(3000));
  EXPECT_EQ(context.vault_names.service, "ir.zivek.desktop.signin");
  EXPECT_EQ(context.vault_names.account, "shared");
}

}  // namespace
}  // namespace zsignin

namespace zsignin {
namespace {

// The session bus the library connects to, and when it finds none (it never lets one be started).
TEST(SessionBus, AddressFromTheEnvironment) {
  // An array and not a pointer to a literal, because mkdtemp writes the final name into it. The
  // short path under /tmp also keeps the socket's name within the small fixed size of sun_path.
  char tmpl[] = "/tmp/zsignin-bus.XXXXXX";
  const std::string runtime = ::mkdtemp(tmpl);
  const std::string empty_runtime = runtime + "/empty";
  ::mkdir(empty_runtime.c_str(), 0700);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/bus", runtime.c_str());
  // bind alone creates the socket file, owned by the current user. Nothing listens on it, so the
  // expected addresses must come from looking at the file and not from connecting.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A non-empty address from the environment is taken whole, unless it contains autolaunch: or
  // disabled:, which gives none even if the runtime directory has a socket. Unset or empty falls
  // back to the runtime directory's bus, which must exist and belong to uid.
  struct Case {
    const char* env;
    const char* runtime;
    uid_t uid;
    std::optional<std::string> address;
  } cases[] = {
      {"unix:path=/run/user/1/bus", nullptr, ::geteuid(), "unix:path=/run/user/1/bus"},
      {"unix:path=/a;unix:path=/b", nullptr, ::geteuid(), "unix:path=/a;unix:path=/b"},
      {"autolaunch:", runtime.c_str(), ::geteuid(), std::nullopt},
      {"unix:path=/nowhere;autolaunch:", nullptr, ::geteuid(), std::nullopt},
      {"disabled:", runtime.c_str(), ::geteuid(), std::nullopt},
      {nullptr, runtime.c_str(), ::geteuid(), "unix:path=" + runtime + "/bus"},
      {"", runtime.c_str(), ::geteuid(), "unix:path=" + runtime + "/bus"},
      {nullptr, runtime.c_str(), ::geteuid() + 1, std::nullopt},  // another user's socket
      {nullptr, empty_runtime.c_str(), ::geteuid(), std::nullopt},
      {nullptr, nullptr, ::geteuid(), std::nullopt},
      {nullptr, "", ::geteuid(), std::nullopt},
  };
  for (const auto& c : cases) {
    // Null stands for an unset variable and must not be turned into a std::string, hence the
    // replacement text.
    SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " / " + (c.runtime ? c.runtime : "(unset)"));
    EXPECT_EQ(detail::bus_address_from(c.env, c.runtime, c.uid), c.address);
  }
  ::close(fd);
  ::unlink(addr.sun_path);
  ::rmdir(empty_runtime.c_str());
  ::rmdir(runtime.c_str());
}

}  // namespace
}  // namespace zsignin
