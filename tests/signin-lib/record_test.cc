// The shared record: its rules, its stored text, and the strict reader of stored texts.
#include <gtest/gtest.h>

#include <string>

#include "internal.h"
#include "zsignin/signin.h"

namespace zsignin {
namespace {

// Sixteen bytes, a to p: the shortest token the rule takes. Both tables below refuse one of 15
// bytes.
const std::string token_16_bytes = "abcdefghijklmnop";
// Holds much of the allowed punctuation, yet nothing that JSON must escape, so quoted() can wrap
// it as it stands.
const std::string valid_token = "refresh-token-0123456789+/=._~";

// One row of the reader's table. Rows are filled by position, so the order of the fields matters.
// A row that gives only name, text and valid expects user_42, valid_token and a stamp of 0; in a
// refused row the expected values are not compared.
struct ReadCase {
  const char* name;
  std::string text;
  bool valid;
  std::string user_id = "user_42";
  std::string token = valid_token;
  // The default is also what the reader must give when the text has no updated_at.
  std::int64_t updated_at = 0;
};

// Adds the braces only. Callers place the commas themselves, which lets a row leave one dangling
// or repeat a member.
std::string obj(const std::string& members) { return "{" + members + "}"; }
// Escapes nothing: a quote, backslash or control character in s would reach the reader raw and
// change what the row tests.
std::string quoted(const std::string& s) { return "\"" + s + "\""; }
const std::string v_member = "\"v\":1";
const std::string user_member = "\"user_id\":\"user_42\"";
// Built at start-up from valid_token, so it must stay below that constant; globals in one source
// file are initialised in the order they are defined.
const std::string token_member = "\"refresh_token\":" + quoted(valid_token);

std::vector<ReadCase> read_cases() {
  std::vector<ReadCase> c;
  c.push_back({"exact written form", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":1700000000123"), true,
               "user_42", valid_token, 1700000000123});
  c.push_back({"members in another order", obj("\"updated_at\":5," + token_member + "," + user_member + "," + v_member), true,
               "user_42", valid_token, 5});
  // Uses the four characters JSON counts as white space: blank, tab, carriage return and line
  // feed.
  c.push_back({"white space everywhere", " \t\r\n{ \"v\" : 1 ,\n" + user_member + " , " + token_member + " }\n\t ", true});
  c.push_back({"no updated_at reads 0", obj(v_member + "," + user_member + "," + token_member), true});
  c.push_back({"negative updated_at", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":-42"), true,
               "user_42", valid_token, -42});
  // 9223372036854775807 is 2^63 - 1. The row with one more, further down, must be refused.
  c.push_back({"updated_at at the signed 64-bit top",
               obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":9223372036854775807"), true, "user_42", valid_token,
               INT64_MAX});
  // The magnitude here is 2^63, one more than INT64_MAX, so reading the digits as a positive
  // signed number and then negating it would not work.
  c.push_back({"updated_at at the signed 64-bit bottom",
               obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":-9223372036854775808"), true, "user_42", valid_token,
               INT64_MIN});
  // The closing brace inside the string "}" must not end the object, so skipping has to follow
  // strings and not just count brackets.
  c.push_back({"extra member with an object", obj(v_member + ",\"x\":{\"a\":[1,{\"b\":null}],\"c\":\"}\"}," + user_member + "," + token_member),
               true});
  c.push_back({"extra member with an array", obj(v_member + "," + user_member + ",\"extra\":[true,false,null,-1.5e3,\"]\"]," + token_member),
               true});
  // Repeats are refused only for the four names the record uses; a repeated unknown name does no
  // harm.
  c.push_back({"extra member given twice", obj(v_member + ",\"x\":1,\"x\":2," + user_member + "," + token_member), true});
  // 5000 arrays inside one another. Skipping must not fail at a nesting limit or run out of stack.
  c.push_back({"extra member deeply nested", obj(v_member + ",\"x\":" + std::string(5000, '[') + std::string(5000, ']') +
                                                 "," + user_member + "," + token_member),
               true});
  // Each of the 600 rounds opens an object and an array, which makes 1200 levels, and the second
  // loop closes them in reverse order with "]}".
  c.push_back({"extra member nested deeper than 512", obj(v_member + ",\"x\":" + [] {
                  std::string deep;
                  for (int i = 0; i < 600; ++i) deep += "{\"a\":[";
                  deep += "0";
                  for (int i = 0; i < 600; ++i) deep += "]}";
                  return deep;
                }() + "," + user_member + "," + token_member),
               true});
  // 1e999 is a well-formed JSON number although a double ends near 1.8e308. A skipped number is
  // judged by its form, not by whether it can be converted.
  c.push_back({"extra member beyond a double's range", obj(v_member + ",\"x\":[1e999,-1e999]," + user_member + "," + token_member),
               true});
  // Minus zero is still written as an integer, so it is taken and gives the default 0.
  c.push_back({"updated_at is -0", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":-0"), true});
  c.push_back({"escaped letter A in the user id", obj(v_member + ",\"user_id\":\"\\u0041b\"," + token_member), true, "Ab"});
  c.push_back({"escaped key", obj("\"\\u0076\":1," + user_member + "," + token_member), true});
  // JSON lets a slash be written as \/. The token decodes to 17 bytes with a plain slash and no
  // backslash, which the token rule would refuse.
  c.push_back({"escaped slash in the token", obj(v_member + "," + user_member + ",\"refresh_token\":\"abcdefgh\\/ijklmnop\""), true,
               "user_42", "abcdefgh/ijklmnop"});
  // The array form goes by position: v, user id, token and then an optional stamp, which reads 0
  // when it is left out, as here.
  c.push_back({"array of three", "[1,\"user_42\"," + quoted(valid_token) + "]", true});
  c.push_back({"array of four", "[1,\"user_42\"," + quoted(valid_token) + ",77]", true, "user_42", valid_token, 77});
  // 64 bytes is the longest user id; the row with 65 is refused.
  c.push_back({"user id of 64 bytes", obj(v_member + ",\"user_id\":" + quoted(std::string(64, 'a')) + "," + token_member), true,
               std::string(64, 'a')});
  c.push_back({"token of 16 bytes", obj(v_member + "," + user_member + ",\"refresh_token\":" + quoted(token_16_bytes)), true, "user_42",
               token_16_bytes});
  // 4096 bytes is the longest token; the row with 4097 is refused.
  c.push_back({"token of 4096 bytes", obj(v_member + "," + user_member + ",\"refresh_token\":" + quoted(std::string(4096, 'z'))),
               true, "user_42", std::string(4096, 'z')});

  // Breaches: no record.
  c.push_back({"empty text", "", false});
  c.push_back({"only white space", "  \n", false});
  c.push_back({"empty object", "{}", false});
  c.push_back({"not JSON", "v=1;user_id=user_42", false});
  c.push_back({"string at the top", quoted("x"), false});
  c.push_back({"text after the closing brace", obj(v_member + "," + user_member + "," + token_member) + "x", false});
  c.push_back({"second object after the first", obj(v_member + "," + user_member + "," + token_member) + "{}", false});
  // A form feed is white space to C's isspace but not to JSON, so a reader built on isspace would
  // wrongly take this text.
  c.push_back({"non-JSON white space before", "\f" + obj(v_member + "," + user_member + "," + token_member), false});
  c.push_back({"unclosed object", "{" + v_member + "," + user_member + "," + token_member, false});
  c.push_back({"trailing comma", obj(v_member + "," + user_member + "," + token_member + ","), false});
  // The two values agree, and the text is still refused: a second v is a breach whatever it holds.
  c.push_back({"v twice", obj(v_member + "," + v_member + "," + user_member + "," + token_member), false});
  c.push_back({"user_id twice", obj(v_member + "," + user_member + "," + user_member + "," + token_member), false});
  c.push_back({"refresh_token twice", obj(v_member + "," + user_member + "," + token_member + "," + token_member), false});
  c.push_back({"updated_at twice", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":1,\"updated_at\":1"), false});
  // The second name is v only once its escape is decoded, so the check for repeats must also work
  // on decoded names.
  c.push_back({"v twice, once escaped", obj(v_member + ",\"\\u0076\":1," + user_member + "," + token_member), false});
  c.push_back({"v missing", obj(user_member + "," + token_member), false});
  c.push_back({"user_id missing", obj(v_member + "," + token_member), false});
  c.push_back({"refresh_token missing", obj(v_member + "," + user_member), false});
  c.push_back({"key in another case", obj("\"V\":1," + user_member + "," + token_member), false});
  c.push_back({"v is 2", obj("\"v\":2," + user_member + "," + token_member), false});
  c.push_back({"v is 0", obj("\"v\":0," + user_member + "," + token_member), false});
  // Equal to 1 in value, but written as a fraction. Version and stamp must be written as plain
  // integers, as the rows with 1e0, 5.0 and 1e3 also show.
  c.push_back({"v is 1.0", obj("\"v\":1.0," + user_member + "," + token_member), false});
  c.push_back({"v is 1e0", obj("\"v\":1e0," + user_member + "," + token_member), false});
  c.push_back({"v is -1", obj("\"v\":-1," + user_member + "," + token_member), false});
  c.push_back({"v is 256", obj("\"v\":256," + user_member + "," + token_member), false});
  // 257 cut down to eight bits is 1, so the range must be checked before the value is narrowed.
  c.push_back({"v is 257 (1 modulo 256)", obj("\"v\":257," + user_member + "," + token_member), false});
  // 400 nines fit no integer type and not even a double; the reader must refuse them without
  // overflowing.
  c.push_back({"v is huge", obj("\"v\":" + std::string(400, '9') + "," + user_member + "," + token_member), false});
  c.push_back({"v is a string", obj("\"v\":\"1\"," + user_member + "," + token_member), false});
  c.push_back({"v is true", obj("\"v\":true," + user_member + "," + token_member), false});
  // JSON allows no leading zero in a number, so this breaks the grammar before the version rule
  // matters.
  c.push_back({"v with a leading zero", obj("\"v\":01," + user_member + "," + token_member), false});
  c.push_back({"user_id is a number", obj(v_member + ",\"user_id\":42," + token_member), false});
  c.push_back({"user_id is null", obj(v_member + ",\"user_id\":null," + token_member), false});
  c.push_back({"refresh_token is an array", obj(v_member + "," + user_member + ",\"refresh_token\":[" + quoted(valid_token) + "]"), false});
  c.push_back({"updated_at is a fraction", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":1.5"), false});
  c.push_back({"updated_at in exponent form", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":1e3"), false});
  // 2^63, one above the top of the signed 64-bit range; wrapped, it would turn into the lowest
  // negative stamp.
  c.push_back({"updated_at above the range", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":9223372036854775808"),
               false});
  c.push_back({"updated_at below the range",
               obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":-9223372036854775809"), false});
  c.push_back({"updated_at is a string", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":\"5\""), false});
  // Null is not the same as absent: leaving the member out reads 0, but a null is a value of the
  // wrong type.
  c.push_back({"updated_at is null", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":null"), false});
  c.push_back({"user id of 65 bytes", obj(v_member + ",\"user_id\":" + quoted(std::string(65, 'a')) + "," + token_member), false});
  c.push_back({"empty user id", obj(v_member + ",\"user_id\":\"\"," + token_member), false});
  c.push_back({"user id with a full stop", obj(v_member + ",\"user_id\":\"user.42\"," + token_member), false});
  c.push_back({"user id with a blank", obj(v_member + ",\"user_id\":\"user 42\"," + token_member), false});
  // The bytes C3 A9 are well-formed UTF-8 for one letter, so it is the id rule, not the decoder,
  // that refuses this.
  c.push_back({"user id with a non-ASCII letter", obj(v_member + ",\"user_id\":\"us\xC3\xA9r\"," + token_member), false});
  // The escape decodes to a NUL byte after the "a". Code that treated the id as a C string would
  // see just "a" and accept it.
  c.push_back({"user id with an escaped NUL", obj(v_member + ",\"user_id\":\"a\\u0000\"," + token_member), false});
  c.push_back({"token of 15 bytes", obj(v_member + "," + user_member + ",\"refresh_token\":" + quoted(std::string(15, 'z'))), false});
  c.push_back({"token of 4097 bytes", obj(v_member + "," + user_member + ",\"refresh_token\":" + quoted(std::string(4097, 'z'))),
               false});
  c.push_back({"token with a blank", obj(v_member + "," + user_member + ",\"refresh_token\":\"abcdefgh ijklmnop\""), false});
  c.push_back({"token with a comma", obj(v_member + "," + user_member + ",\"refresh_token\":\"abcdefgh,ijklmnop\""), false});
  // The literal holds a real tab byte, which JSON forbids inside a string unless it is escaped.
  c.push_back({"raw control character in a string", obj(v_member + ",\"user_id\":\"a\tb\"," + token_member), false});
  c.push_back({"unknown escape", obj(v_member + ",\"user_id\":\"\\x41\"," + token_member), false});
  // Extra members are skipped whatever their value: an escape JSON allows but no character has.
  c.push_back({"lone high surrogate in a skipped member", obj(v_member + ",\"x\":\"\\ud800\"," + user_member + "," + token_member), true});
  c.push_back({"lone low surrogate in a skipped member", obj(v_member + ",\"x\":[\"\\udc00\"]," + user_member + "," + token_member), true});
  c.push_back({"high surrogate before a plain escape", obj(v_member + ",\"x\":\"\\ud800\\u0041\"," + user_member + "," + token_member), true});
  c.push_back({"lone surrogate in a skipped member's key", obj(v_member + ",\"\\udfff\":1," + user_member + "," + token_member), true});
  // The same escape that is harmless in a skipped member is refused here, since the id has to
  // become real text.
  c.push_back({"lone surrogate in the user id", obj(v_member + ",\"user_id\":\"a\\ud800\"," + token_member), false});
  // The byte FF occurs nowhere in UTF-8. Raw bytes are checked even in skipped members, unlike
  // lone surrogates, which are plain ASCII in the stored text.
  c.push_back({"bad UTF-8 in a skipped member", obj(v_member + ",\"x\":\"\xff\"," + user_member + "," + token_member), false});
  // C0 AF is a two-byte spelling of the slash, which UTF-8 forbids because one byte is enough.
  c.push_back({"overlong UTF-8 in a skipped member", obj(v_member + ",\"x\":\"\xC0\xAF\"," + user_member + "," + token_member), false});
  c.push_back({"broken skipped value", obj(v_member + ",\"x\":[1,]," + user_member + "," + token_member), false});
  c.push_back({"unclosed skipped value", obj(v_member + ",\"x\":" + std::string(100, '[') + "," + user_member + "," + token_member), false});
  c.push_back({"bad literal in a skipped member", obj(v_member + ",\"x\":nul," + user_member + "," + token_member), false});
  c.push_back({"two lone high surrogates in a skipped member", obj(v_member + ",\"x\":\"\\ud800\\udbff\"," + user_member + "," + token_member),
               true});
  c.push_back({"byte order mark before the object", "\xEF\xBB\xBF" + obj(v_member + "," + user_member + "," + token_member), false});
  // The byte is added as a std::string of length one; a literal "\0" would be read as an empty C
  // string and add nothing.
  c.push_back({"NUL byte after the object", obj(v_member + "," + user_member + "," + token_member) + std::string(1, '\0'), false});
  c.push_back({"v is -0", obj("\"v\":-0," + user_member + "," + token_member), false});
  c.push_back({"updated_at is 5.0", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":5.0"), false});
  // 2^64, which wraps to 0 in 64-bit arithmetic and would then look like a missing stamp.
  c.push_back({"updated_at far above the range", obj(v_member + "," + user_member + "," + token_member + ",\"updated_at\":18446744073709551616"),
               false});
  // The array form needs at least three elements and, as the next row shows, takes at most four.
  c.push_back({"array of two", "[1,\"user_42\"]", false});
  c.push_back({"array of five", "[1,\"user_42\"," + quoted(valid_token) + ",77,0]", false});
  c.push_back({"empty array", "[]", false});
  c.push_back({"array with v 2", "[2,\"user_42\"," + quoted(valid_token) + "]", false});
  c.push_back({"array with a fraction stamp", "[1,\"user_42\"," + quoted(valid_token) + ",1.5]", false});
  return c;
}

TEST(SharedRecordReader, FollowsTheReadingRules) {
  for (const auto& c : read_cases()) {
    SCOPED_TRACE(c.name);
    const auto record = parse_shared_record(c.text);
    // A mismatch ends the whole test, because the lines below dereference the record; the rows
    // after it are then not tried.
    ASSERT_EQ(record.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, c.user_id);
    EXPECT_EQ(record->refresh_token, c.token);
    EXPECT_EQ(record->updated_at, c.updated_at);
  }
}

// Checks the writing side against the same limits as the reader: 1 to 64 bytes for the id, 16 to
// 4096 for the token.
TEST(SharedRecord, NewChecksBothRulesByBytes) {
  struct Case {
    std::string user, token;
    bool ok;
  } cases[] = {
      {"user_42", token_16_bytes, true},
      {std::string(64, 'A'), std::string(4096, '~'), true},
      {"a-B_9", "+-./=_~0123456789aZ", true},
      {std::string(65, 'a'), token_16_bytes, false},
      {"", token_16_bytes, false},
      {"user.42", token_16_bytes, false},
      {"user 42", token_16_bytes, false},
      {"us\xC3\xA9r", token_16_bytes, false},
      {"user_42", std::string(15, 'a'), false},
      {"user_42", std::string(4097, 'a'), false},
      {"user_42", "abcdefgh ijklmnop", false},
      {"user_42", "abcdefgh,ijklmnop", false},
      {"user_42", "abcdefgh\xC3\xA9ijklmnop", false},
  };
  for (const auto& c : cases) {
    // The token is cut to 20 bytes so that a failing 4096-byte case does not flood the output.
    SCOPED_TRACE(c.user + " / " + c.token.substr(0, 20));
    // Taken before the call and compared with a second reading after it, so the stamp must lie
    // between the two.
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
  // An exact match fixes the member order, the absence of blanks and the unescaped slash.
  EXPECT_EQ(text, R"({"v":1,"user_id":"user_42","refresh_token":"abc/def+ghi=jklmnop","updated_at":-17})");
  EXPECT_EQ(parse_shared_record(text), record);

  // A one-letter id with the longest token: what shared_record_new accepts must survive writing
  // and reading.
  auto fresh = shared_record_new("u", std::string(4096, 'x'));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(parse_shared_record(shared_record_to_json(*fresh)), *fresh);
}

TEST(SharedRecord, TokenCharacters) {
  // Only the characters are judged here, so empty text passes; the length limits belong to the
  // record's own checks.
  EXPECT_TRUE(token_chars_ok(""));
  EXPECT_TRUE(token_chars_ok("azAZ09+-./=_~"));
  for (char ch : std::string(" ,;:\"\\!*%&?#@\t\n\x7f"))
    EXPECT_FALSE(token_chars_ok(std::string("ab") + ch)) << int(ch);
  // Both bytes lie above 7F and are negative where char is signed, so the check must not depend on
  // the sign.
  EXPECT_FALSE(token_chars_ok("\xC3\xA9"));
}

// vault_test.cc spells out the same two strings for other programs to search by, so a change here
// must be made there too.
TEST(SharedRecord, VaultNames) {
  const auto names = vault_names();
  EXPECT_EQ(names.service, "ir.zivek.desktop.signin");
  EXPECT_EQ(names.account, "shared");
}

TEST(Clock, MillisFromTheRealTimeClock) {
  EXPECT_EQ(detail::millis_from_clock(0, 0), 0);
  // 1 second gives 1000 and 999,999,999 nanoseconds give 999: part milliseconds are dropped, not
  // rounded up to 2000.
  EXPECT_EQ(detail::millis_from_clock(1, 999'999'999), 1999);
  EXPECT_EQ(detail::millis_from_clock(1700000000, 123'456'789), 1700000000123);
  // -1 s plus half a second is -500 ms, which is raised to 0.
  EXPECT_EQ(detail::millis_from_clock(-1, 500'000'000), 0);  // before the epoch
  // A clock giving seconds (about 1.7 thousand million) or time since boot would fall far below
  // this bound.
  EXPECT_GT(now_millis(), 1'600'000'000'000);
}

}  // namespace
}  // namespace zsignin
