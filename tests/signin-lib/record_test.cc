// The shared record: its rules, its stored text, and the strict reader of stored texts.
#include <gtest/gtest.h>

#include <string>

#include "internal.h"
#include "zsignin/signin.h"

namespace zsignin {
namespace {

const std::string kToken16 = "abcdefghijklmnop";
const std::string kToken = "refresh-token-0123456789+/=._~";

struct ReadCase {
  const char* name;
  std::string text;
  bool valid;
  std::string user_id = "user_42";
  std::string token = kToken;
  std::int64_t updated_at = 0;
};

std::string obj(const std::string& members) { return "{" + members + "}"; }
std::string quoted(const std::string& s) { return "\"" + s + "\""; }
const std::string kV = "\"v\":1";
const std::string kUser = "\"user_id\":\"user_42\"";
const std::string kTok = "\"refresh_token\":" + quoted(kToken);

std::vector<ReadCase> read_cases() {
  std::vector<ReadCase> c;
  c.push_back({"exact written form", obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":1700000000123"), true,
               "user_42", kToken, 1700000000123});
  c.push_back({"members in another order", obj("\"updated_at\":5," + kTok + "," + kUser + "," + kV), true,
               "user_42", kToken, 5});
  c.push_back({"white space everywhere", " \t\r\n{ \"v\" : 1 ,\n" + kUser + " , " + kTok + " }\n\t ", true});
  c.push_back({"no updated_at reads 0", obj(kV + "," + kUser + "," + kTok), true});
  c.push_back({"negative updated_at", obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":-42"), true,
               "user_42", kToken, -42});
  c.push_back({"updated_at at the signed 64-bit top",
               obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":9223372036854775807"), true, "user_42", kToken,
               INT64_MAX});
  c.push_back({"updated_at at the signed 64-bit bottom",
               obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":-9223372036854775808"), true, "user_42", kToken,
               INT64_MIN});
  c.push_back({"extra member with an object", obj(kV + ",\"x\":{\"a\":[1,{\"b\":null}],\"c\":\"}\"}," + kUser + "," + kTok),
               true});
  c.push_back({"extra member with an array", obj(kV + "," + kUser + ",\"extra\":[true,false,null,-1.5e3,\"]\"]," + kTok),
               true});
  c.push_back({"extra member given twice", obj(kV + ",\"x\":1,\"x\":2," + kUser + "," + kTok), true});
  c.push_back({"extra member deeply nested", obj(kV + ",\"x\":" + std::string(5000, '[') + std::string(5000, ']') +
                                                 "," + kUser + "," + kTok),
               true});
  c.push_back({"escaped letter A in the user id", obj(kV + ",\"user_id\":\"\\u0041b\"," + kTok), true, "Ab"});
  c.push_back({"escaped key", obj("\"\\u0076\":1," + kUser + "," + kTok), true});
  c.push_back({"escaped slash in the token", obj(kV + "," + kUser + ",\"refresh_token\":\"abcdefgh\\/ijklmnop\""), true,
               "user_42", "abcdefgh/ijklmnop"});
  c.push_back({"array of three", "[1,\"user_42\"," + quoted(kToken) + "]", true});
  c.push_back({"array of four", "[1,\"user_42\"," + quoted(kToken) + ",77]", true, "user_42", kToken, 77});
  c.push_back({"user id of 64 bytes", obj(kV + ",\"user_id\":" + quoted(std::string(64, 'a')) + "," + kTok), true,
               std::string(64, 'a')});
  c.push_back({"token of 16 bytes", obj(kV + "," + kUser + ",\"refresh_token\":" + quoted(kToken16)), true, "user_42",
               kToken16});
  c.push_back({"token of 4096 bytes", obj(kV + "," + kUser + ",\"refresh_token\":" + quoted(std::string(4096, 'z'))),
               true, "user_42", std::string(4096, 'z')});

  // Breaches: no record.
  c.push_back({"empty text", "", false});
  c.push_back({"only white space", "  \n", false});
  c.push_back({"empty object", "{}", false});
  c.push_back({"not JSON", "v=1;user_id=user_42", false});
  c.push_back({"string at the top", quoted("x"), false});
  c.push_back({"text after the closing brace", obj(kV + "," + kUser + "," + kTok) + "x", false});
  c.push_back({"second object after the first", obj(kV + "," + kUser + "," + kTok) + "{}", false});
  c.push_back({"non-JSON white space before", "\f" + obj(kV + "," + kUser + "," + kTok), false});
  c.push_back({"unclosed object", "{" + kV + "," + kUser + "," + kTok, false});
  c.push_back({"trailing comma", obj(kV + "," + kUser + "," + kTok + ","), false});
  c.push_back({"v twice", obj(kV + "," + kV + "," + kUser + "," + kTok), false});
  c.push_back({"user_id twice", obj(kV + "," + kUser + "," + kUser + "," + kTok), false});
  c.push_back({"refresh_token twice", obj(kV + "," + kUser + "," + kTok + "," + kTok), false});
  c.push_back({"updated_at twice", obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":1,\"updated_at\":1"), false});
  c.push_back({"v twice, once escaped", obj(kV + ",\"\\u0076\":1," + kUser + "," + kTok), false});
  c.push_back({"v missing", obj(kUser + "," + kTok), false});
  c.push_back({"user_id missing", obj(kV + "," + kTok), false});
  c.push_back({"refresh_token missing", obj(kV + "," + kUser), false});
  c.push_back({"key in another case", obj("\"V\":1," + kUser + "," + kTok), false});
  c.push_back({"v is 2", obj("\"v\":2," + kUser + "," + kTok), false});
  c.push_back({"v is 0", obj("\"v\":0," + kUser + "," + kTok), false});
  c.push_back({"v is 1.0", obj("\"v\":1.0," + kUser + "," + kTok), false});
  c.push_back({"v is 1e0", obj("\"v\":1e0," + kUser + "," + kTok), false});
  c.push_back({"v is -1", obj("\"v\":-1," + kUser + "," + kTok), false});
  c.push_back({"v is 256", obj("\"v\":256," + kUser + "," + kTok), false});
  c.push_back({"v is 257 (1 modulo 256)", obj("\"v\":257," + kUser + "," + kTok), false});
  c.push_back({"v is huge", obj("\"v\":" + std::string(400, '9') + "," + kUser + "," + kTok), false});
  c.push_back({"v is a string", obj("\"v\":\"1\"," + kUser + "," + kTok), false});
  c.push_back({"v is true", obj("\"v\":true," + kUser + "," + kTok), false});
  c.push_back({"v with a leading zero", obj("\"v\":01," + kUser + "," + kTok), false});
  c.push_back({"user_id is a number", obj(kV + ",\"user_id\":42," + kTok), false});
  c.push_back({"user_id is null", obj(kV + ",\"user_id\":null," + kTok), false});
  c.push_back({"refresh_token is an array", obj(kV + "," + kUser + ",\"refresh_token\":[" + quoted(kToken) + "]"), false});
  c.push_back({"updated_at is a fraction", obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":1.5"), false});
  c.push_back({"updated_at in exponent form", obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":1e3"), false});
  c.push_back({"updated_at above the range", obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":9223372036854775808"),
               false});
  c.push_back({"updated_at below the range",
               obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":-9223372036854775809"), false});
  c.push_back({"updated_at is a string", obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":\"5\""), false});
  c.push_back({"updated_at is null", obj(kV + "," + kUser + "," + kTok + ",\"updated_at\":null"), false});
  c.push_back({"user id of 65 bytes", obj(kV + ",\"user_id\":" + quoted(std::string(65, 'a')) + "," + kTok), false});
  c.push_back({"empty user id", obj(kV + ",\"user_id\":\"\"," + kTok), false});
  c.push_back({"user id with a full stop", obj(kV + ",\"user_id\":\"user.42\"," + kTok), false});
  c.push_back({"user id with a blank", obj(kV + ",\"user_id\":\"user 42\"," + kTok), false});
  c.push_back({"user id with a non-ASCII letter", obj(kV + ",\"user_id\":\"us\xC3\xA9r\"," + kTok), false});
  c.push_back({"user id with an escaped NUL", obj(kV + ",\"user_id\":\"a\\u0000\"," + kTok), false});
  c.push_back({"token of 15 bytes", obj(kV + "," + kUser + ",\"refresh_token\":" + quoted(std::string(15, 'z'))), false});
  c.push_back({"token of 4097 bytes", obj(kV + "," + kUser + ",\"refresh_token\":" + quoted(std::string(4097, 'z'))),
               false});
  c.push_back({"token with a blank", obj(kV + "," + kUser + ",\"refresh_token\":\"abcdefgh ijklmnop\""), false});
  c.push_back({"token with a comma", obj(kV + "," + kUser + ",\"refresh_token\":\"abcdefgh,ijklmnop\""), false});
  c.push_back({"raw control character in a string", obj(kV + ",\"user_id\":\"a\tb\"," + kTok), false});
  c.push_back({"unknown escape", obj(kV + ",\"user_id\":\"\\x41\"," + kTok), false});
  // Extra members are skipped whatever their value: an escape JSON allows but no character has.
  c.push_back({"lone high surrogate in a skipped member", obj(kV + ",\"x\":\"\\ud800\"," + kUser + "," + kTok), true});
  c.push_back({"lone low surrogate in a skipped member", obj(kV + ",\"x\":[\"\\udc00\"]," + kUser + "," + kTok), true});
  c.push_back({"high surrogate before a plain escape", obj(kV + ",\"x\":\"\\ud800\\u0041\"," + kUser + "," + kTok), true});
  c.push_back({"lone surrogate in a skipped member's key", obj(kV + ",\"\\udfff\":1," + kUser + "," + kTok), true});
  c.push_back({"lone surrogate in the user id", obj(kV + ",\"user_id\":\"a\\ud800\"," + kTok), false});
  c.push_back({"bad UTF-8 in a skipped member", obj(kV + ",\"x\":\"\xff\"," + kUser + "," + kTok), false});
  c.push_back({"overlong UTF-8 in a skipped member", obj(kV + ",\"x\":\"\xC0\xAF\"," + kUser + "," + kTok), false});
  c.push_back({"broken skipped value", obj(kV + ",\"x\":[1,]," + kUser + "," + kTok), false});
  c.push_back({"unclosed skipped value", obj(kV + ",\"x\":" + std::string(100, '[') + "," + kUser + "," + kTok), false});
  c.push_back({"bad literal in a skipped member", obj(kV + ",\"x\":nul," + kUser + "," + kTok), false});
  c.push_back({"array of two", "[1,\"user_42\"]", false});
  c.push_back({"array of five", "[1,\"user_42\"," + quoted(kToken) + ",77,0]", false});
  c.push_back({"empty array", "[]", false});
  c.push_back({"array with v 2", "[2,\"user_42\"," + quoted(kToken) + "]", false});
  c.push_back({"array with a fraction stamp", "[1,\"user_42\"," + quoted(kToken) + ",1.5]", false});
  return c;
}

TEST(SharedRecordReader, FollowsTheReadingRules) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE(c.name);
    const auto record = parse_shared_record(c.text);
    ASSERT_EQ(record.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, c.user_id);
    EXPECT_EQ(record->refresh_token, c.token);
    EXPECT_EQ(record->updated_at, c.updated_at);
  }
}

TEST(SharedRecord, NewChecksBothRulesByBytes) {
  struct Case {
    std::string user, token;
    bool ok;
  } cases[] = {
      {"user_42", kToken16, true},
      {std::string(64, 'A'), std::string(4096, '~'), true},
      {"a-B_9", "+-./=_~0123456789aZ", true},
      {std::string(65, 'a'), kToken16, false},
      {"", kToken16, false},
      {"user.42", kToken16, false},
      {"user 42", kToken16, false},
      {"us\xC3\xA9r", kToken16, false},
      {"user_42", std::string(15, 'a'), false},
      {"user_42", std::string(4097, 'a'), false},
      {"user_42", "abcdefgh ijklmnop", false},
      {"user_42", "abcdefgh,ijklmnop", false},
      {"user_42", "abcdefgh\xC3\xA9ijklmnop", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " / " + c.token.substr(0, 20));
    const auto before = now_millis();
    const auto record = shared_record_new(c.user, c.token);
    ASSERT_EQ(record.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, c.user);
    EXPECT_EQ(record->refresh_token, c.token);
    EXPECT_GE(record->updated_at, before);
    EXPECT_LE(record->updated_at, now_millis());
  }
}

TEST(SharedRecord, StoredTextIsCompactOrderedAndReadsBack) {
  SharedRecord record{1, "user_42", "abc/def+ghi=jklmnop", -17};
  const std::string text = shared_record_to_json(record);
  EXPECT_EQ(text, R"({"v":1,"user_id":"user_42","refresh_token":"abc/def+ghi=jklmnop","updated_at":-17})");
  EXPECT_EQ(parse_shared_record(text), record);

  auto fresh = shared_record_new("u", std::string(4096, 'x'));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(parse_shared_record(shared_record_to_json(*fresh)), *fresh);
}

TEST(SharedRecord, TokenCharacters) {
  EXPECT_TRUE(token_chars_ok(""));
  EXPECT_TRUE(token_chars_ok("azAZ09+-./=_~"));
  for (char ch : std::string(" ,;:\"\\!*%&?#@\t\n\x7f"))
    EXPECT_FALSE(token_chars_ok(std::string("ab") + ch)) << int(ch);
  EXPECT_FALSE(token_chars_ok("\xC3\xA9"));
}

TEST(SharedRecord, VaultNames) {
  const auto names = vault_names();
  EXPECT_EQ(names.service, "ir.zivek.desktop.signin");
  EXPECT_EQ(names.account, "shared");
}

TEST(Clock, MillisFromTheRealTimeClock) {
  EXPECT_EQ(detail::millis_from_clock(0, 0), 0);
  EXPECT_EQ(detail::millis_from_clock(1, 999'999'999), 1999);
  EXPECT_EQ(detail::millis_from_clock(1700000000, 123'456'789), 1700000000123);
  EXPECT_EQ(detail::millis_from_clock(-1, 500'000'000), 0);  // before the epoch
  EXPECT_GT(now_millis(), 1'600'000'000'000);
}

TEST(TextHelpers, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space(" \t\n\r\v\f"), "");
  EXPECT_EQ(trim_white_space(" a b "), "a b");
  EXPECT_EQ(trim_white_space("\xC2\xA0x\xE3\x80\x80"), "x");      // no-break space, ideographic space
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
}

}  // namespace
}  // namespace zsignin
