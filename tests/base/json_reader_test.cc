// The strict JSON reader against nlohmann's parser: a table of texts accepted and refused with
// their values, and many generated texts (valid ones and damaged ones) read by both.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "zbase/json_reader.h"
#include "json_same.h"

namespace zbase {
namespace {

using Json = nlohmann::json;

std::optional<Json> nlohmann_read(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Both readers agree; gives a message naming the text otherwise.
::testing::AssertionResult agrees(std::string_view text) {
  const auto ours = read_json(text);
  const auto theirs = nlohmann_read(text);
  if (ours.has_value() != theirs.has_value()) {
    return ::testing::AssertionFailure() << (ours ? "we accept" : "we refuse") << ", nlohmann "
                                         << (theirs ? "accepts" : "refuses") << ": " << Json(std::string(text)).dump(
                                                -1, ' ', true, Json::error_handler_t::replace);
  }
  if (ours && !test::json_same(*ours, *theirs)) {
    return ::testing::AssertionFailure() << "values differ: ours " << ours->dump() << ", nlohmann "
                                         << theirs->dump() << " for " << std::string(text);
  }
  return ::testing::AssertionSuccess();
}

TEST(JsonReader, AcceptsAndRefusesAsNlohmannDoes) {
  struct Case {
    std::string text;
    bool accepted;
  };
  using namespace std::string_literals;
  const std::vector<Case> cases = {
      // literals, white space, trailing text
      {"null", true}, {"true", true}, {"false", true}, {" \t\r\n null \t\r\n", true}, {"", false}, {"  ", false},
      {"nul", false}, {"truex", false}, {"True", false}, {"null null", false}, {"1 2", false}, {"\f1", false},
      {"\v1", false}, {"\xC2\xA0" "1", false}, {"1,", false}, {"[] ]", false},
      // a NUL byte ends the text, as it ends a C string
      {"1\0garbage"s, true}, {"[1] \0]"s, true}, {"\0"s, false}, {"[1\0]"s, false}, {"\"a\0\""s, false},
      // byte order mark, at the very start only
      {"\xEF\xBB\xBF{}", true}, {"\xEF\xBB\xBF", false}, {"\xEF\xBB{}", false}, {" \xEF\xBB\xBF{}", false},
      {"[\xEF\xBB\xBF]", false},
      // numbers
      {"0", true}, {"-0", true}, {"-0.0", true}, {"0e0", true}, {"0E+1", true}, {"1e-1", true}, {"12.5e3", true},
      {"18446744073709551615", true}, {"18446744073709551616", true}, {"-9223372036854775808", true},
      {"-9223372036854775809", true}, {"1e308", true}, {"1e309", false}, {"-1e400", false}, {"1e-400", true},
      {"4.9e-324", true}, {"2.2250738585072011e-308", true}, {"0.1", true}, {"123456789012345678901234567890", true},
      {"01", false}, {"-01", false}, {"00", false}, {"+1", false}, {"-", false}, {"1.", false}, {".5", false},
      {"1.e5", false}, {"1e", false}, {"1e+", false}, {"1e5.0", false}, {"0x10", false}, {"NaN", false},
      {"Infinity", false}, {"-Infinity", false}, {"1.5.3", false}, {"- 1", false}, {"1_000", false},
      // strings and escapes
      {R"("")", true}, {R"("\"\\\/\b\f\n\r\t")", true}, {R"("\u0000")", true}, {R"("\u00e9\u00E9")", true},
      {R"("\ud83d\ude00")", true}, {R"("\uDBFF\uDFFF")", true}, {R"("\ud83d")", false}, {R"("\ude00")", false},
      {R"("\ud83d\u0041")", false}, {R"("\ud83dx")", false}, {R"("\ud83d\")", false}, {R"("\ud83d\ud83d")", false},
      {R"("\u12")", false}, {R"("\u12g4")", false}, {R"("\x41")", false}, {R"("\a")", false}, {R"("\')", false},
      {"\"tab\there\"", false}, {"\"\x1F\"", false}, {"\"\x7F\"", true}, {"\"\n\"", false}, {R"("abc)", false},
      {R"("abc\)", false}, {"'a'", false},
      // UTF-8 inside strings
      {"\"\xC3\xA9\"", true}, {"\"\xE2\x82\xAC\"", true}, {"\"\xF0\x9F\x98\x80\"", true},
      {"\"\xF4\x8F\xBF\xBF\"", true}, {"\"\xEF\xBF\xBF\"", true}, {"\"\xC0\x80\"", false}, {"\"\xC1\xBF\"", false},
      {"\"\xE0\x80\xAF\"", false}, {"\"\xE0\x9F\xBF\"", false}, {"\"\xF0\x8F\xBF\xBF\"", false},
      {"\"\xED\xA0\x80\"", false}, {"\"\xED\xBF\xBF\"", false}, {"\"\xED\x9F\xBF\"", true},
      {"\"\xF4\x90\x80\x80\"", false}, {"\"\xF5\x80\x80\x80\"", false}, {"\"\xFF\"", false}, {"\"\x80\"", false},
      {"\"\xC3\"", false}, {"\"\xE2\x82\"", false}, {"\"\xC3\x28\"", false}, {"\"\xF0\x9F\x98\"", false},
      // arrays and objects
      {"[]", true}, {"{}", true}, {"[1,[2,[3]],{}]", true}, {R"({"a":1,"b":[true,null]})", true},
      {R"({"a":1,"a":2})", true}, {R"({"a":{"x":1},"b":0,"a":[2]})", true}, {R"({ "a" : 1 , "b" : 2 })", true},
      {R"({"":0})", true}, {R"({"\u0000":1,"\u0041":2,"A":3})", true}, {"[1,]", false}, {"[,1]", false},
      {"[,]", false}, {"[1 2]", false}, {R"({"a":1,})", false}, {R"({,"a":1})", false}, {R"({"a" 1})", false},
      {R"({"a":})", false}, {R"({a:1})", false}, {R"({1:1})", false}, {R"({"a":1)", false}, {"[", false},
      {"{", false}, {"]", false}, {"}", false}, {R"({"a"})", false}, {"[1}", false}, {R"({"a":1])", false},
      {"[[[]]", false}, {"[]]", false},
  };
  for (const Case& c : cases) {
    const auto theirs = nlohmann_read(c.text);
    EXPECT_EQ(theirs.has_value(), c.accepted) << "nlohmann's verdict on " << c.text;
    EXPECT_TRUE(agrees(c.text));
  }
}

TEST(JsonReader, NumbersTakeNlohmannsTypesAndValues) {
  struct Case {
    const char* text;
    Json::value_t type;
  };
  const Case cases[] = {
      {"0", Json::value_t::number_unsigned},
      {"-0", Json::value_t::number_integer},
      {"18446744073709551615", Json::value_t::number_unsigned},
      {"18446744073709551616", Json::value_t::number_float},
      {"-9223372036854775808", Json::value_t::number_integer},
      {"-9223372036854775809", Json::value_t::number_float},
      {"1.0", Json::value_t::number_float},
      {"1e2", Json::value_t::number_float},
      {"-0.0", Json::value_t::number_float},
  };
  for (const Case& c : cases) {
    const auto value = read_json(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(value->type(), c.type) << c.text;
  }
  EXPECT_EQ(read_json("18446744073709551615")->get<std::uint64_t>(), UINT64_MAX);
  EXPECT_EQ(read_json("-9223372036854775808")->get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(std::signbit(read_json("-0.0")->get<double>()));
  EXPECT_EQ(read_json("1e-400")->get<double>(), 0.0);
  EXPECT_EQ(read_json("0.1")->get<double>(), 0.1);
}

TEST(JsonReader, NumbersIgnoreTheProgramsLocale) {
  // The desktop sets the user's locale; a decimal comma there must not change how numbers read.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = before ? before : "C";
  if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
    // Not installed: compile it into a private directory (locale sources come with libc).
    char dir[] = "/tmp/zivek-locale.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string command = std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
    const int compiled = std::system(command.c_str());
    setenv("LOCPATH", dir, 1);
    const bool set = compiled == 0 && std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    std::system((std::string("rm -rf ") + dir).c_str());
    if (!set) GTEST_SKIP() << "no locale with a decimal comma here";
  }
  ASSERT_EQ(*localeconv()->decimal_point, ',');
  const auto value = read_json("[1.5,2.25e1]");
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)[0].get<double>(), 1.5);
  EXPECT_EQ((*value)[1].get<double>(), 22.5);
}

TEST(JsonReader, StringsAndKeysAreDecoded) {
  const auto value = read_json(R"({"k\u00e9y":"a\"b\\c\/d\ud83d\ude00\u0000e","k":1,"k":"last"})");
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["k\xC3\xA9y"].get<std::string>(), std::string("a\"b\\c/d\xF0\x9F\x98\x80\0e", 13));
  EXPECT_EQ((*value)["k"], "last");
  EXPECT_EQ(value->size(), 2u);

  // A long plain run (the shape of a base64 chunk) with something to decode at both ends.
  std::string run(300001, 'A');
  for (std::size_t i = 0; i < run.size(); ++i) run[i] = "ABCxyz019+/="[i % 12];
  const std::string text = "{\"data\":\"\\n" + run + "\xC3\xA9\"}";
  const auto chunk = read_json(text);
  ASSERT_TRUE(chunk);
  EXPECT_EQ((*chunk)["data"].get<std::string>(), "\n" + run + "\xC3\xA9");
  EXPECT_TRUE(agrees(text));
}

TEST(JsonReader, NestingIsBoundedWithoutRecursion) {
  auto nested = [](std::size_t depth, const char* open, const char* close) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += "0";
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  const std::size_t limit = json_max_depth;
  EXPECT_TRUE(agrees(nested(limit, "[", "]")));
  EXPECT_TRUE(agrees(nested(limit, "{\"a\":", "}")));
  EXPECT_EQ(test::json_depth(*read_json(nested(limit, "[", "]"))), limit);
  for (const std::size_t depth : {limit + 1, std::size_t{100000}}) {
    for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"a\":", "}"}, std::pair{"[{\"\":", "}]"}}) {
      const std::string text = nested(depth, open, close);
      EXPECT_FALSE(read_json(text)) << depth << " " << open;
      EXPECT_TRUE(nlohmann_read(text)) << "nlohmann accepts any depth";
    }
  }
  // Unclosed deep nesting is refused, not exhausted on.
  EXPECT_FALSE(read_json(std::string(1000000, '[')));
  // Many siblings at the limit's depth are fine.
  std::string wide = std::string(limit - 1, '[') + "[0";
  for (int i = 0; i < 1000; ++i) wide += ",[1,{\"x\":[]}]";
  wide += "]" + std::string(limit - 1, ']');
  EXPECT_FALSE(read_json(wide));  // the inner arrays are one level too deep
  wide = std::string(limit - 2, '[') + "[0";
  for (int i = 0; i < 1000; ++i) wide += ",[1,2]";
  wide += "]" + std::string(limit - 2, ']');
  EXPECT_TRUE(agrees(wide));
}

// ---- generated texts ----

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string value(int depth = 0) {
    std::string out;
    space(out);
    switch (pick(depth > 6 ? 4 : 6)) {
      case 0: out += pick_of(literals_); break;
      case 1: out += number(); break;
      case 2: out += string(); break;
      case 3: out += pick_of(numbers_); break;
      case 4: {
        out += '[';
        const int n = pick(4);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          out += value(depth + 1);
        }
        space(out);
        out += ']';
        break;
      }
      default: {
        out += '{';
        const int n = pick(4);
        for (int i = 0; i < n; ++i) {
          if (i) out += ',';
          space(out);
          out += pick(3) == 0 ? R"("dup")" : string();
          space(out);
          out += ':';
          out += value(depth + 1);
        }
        space(out);
        out += '}';
        break;
      }
    }
    space(out);
    return out;
  }

  // A few random edits: bytes replaced, inserted or removed, or a piece repeated.
  std::string damage(std::string text) {
    const int edits = 1 + pick(3);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(text.size())));
      const std::string_view bytes = pick_of(edit_bytes_);
      switch (pick(4)) {
        case 0: text.replace(at, 1, bytes); break;
        case 1: text.insert(at, bytes); break;
        case 2: text.erase(at, 1 + static_cast<std::size_t>(pick(3))); break;
        default: text.insert(at, text.substr(at, static_cast<std::size_t>(pick(8)))); break;
      }
    }
    return text;
  }

  int pick(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

 private:
  template <class T, std::size_t N>
  const T& pick_of(const T (&items)[N]) {
    return items[pick(static_cast<int>(N))];
  }

  void space(std::string& out) {
    if (pick(3) == 0) out += pick_of(spaces_);
  }

  std::string number() {
    std::string out;
    if (pick(2)) out += '-';
    const int digits = 1 + pick(25);
    out += pick(5) == 0 ? '0' : static_cast<char>('1' + pick(9));
    for (int i = 1; i < digits && out.back() != '0'; ++i) out += static_cast<char>('0' + pick(10));
    if (pick(3) == 0) {
      out += '.';
      for (int i = 0, n = 1 + pick(20); i < n; ++i) out += static_cast<char>('0' + pick(10));
    }
    if (pick(3) == 0) {
      out += pick(2) ? 'e' : 'E';
      if (pick(2)) out += pick(2) ? '+' : '-';
      for (int i = 0, n = 1 + pick(3); i < n; ++i) out += static_cast<char>('0' + pick(10));
    }
    return out;
  }

  std::string string() {
    std::string out = "\"";
    const int pieces = pick(8);
    for (int i = 0; i < pieces; ++i) {
      if (pick(4) == 0) {
        // a long plain run, to cross the eight-byte scan at every offset
        out.append(static_cast<std::size_t>(pick(40)), static_cast<char>('a' + pick(26)));
      } else {
        out += pick_of(string_pieces_);
      }
    }
    out += '"';
    return out;
  }

  std::mt19937_64 rng_;
  static constexpr std::string_view literals_[] = {"null", "true", "false"};
  static constexpr std::string_view numbers_[] = {
      "0", "-0", "18446744073709551615", "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
      "1e308", "1e309", "1e-400", "4.9e-324", "0.1", "-0.0", "9007199254740993", "1.7976931348623157e308"};
  static constexpr std::string_view spaces_[] = {" ", "\t", "\n", "\r", "  \r\n\t"};
  static constexpr std::string_view string_pieces_[] = {
      "a", "Zz", "\\\"", "\\\\", "\\/", "\\b\\f\\n\\r\\t", "\\u0041", "\\u00e9", "\\u0000", "\\ud83d\\ude00",
      "\\uDBFF\\uDFFF", "\\ud800", "\\udc00", "\\uD83D", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
      "\xED\x9F\xBF", "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\x7F", "+/=", "0123456789"};
  static constexpr std::string_view edit_bytes_[] = {
      "\"", "\\", "[", "]", "{", "}", ",", ":", " ", "0", "-", ".", "e", "\x01", "\x1F", "\x80", "\xC0", "\xC3",
      "\xE0", "\xED", "\xF0", "\xF4", "\xF5", "\xFF", "\xBF", "u", "\\u", "\\ud83d", "\xEF\xBB\xBF",
      std::string_view("\0", 1), "n", "t", "1e999"};
};

TEST(JsonReader, AgreesWithNlohmannOnGeneratedTexts) {
  Generator generate(20240611);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 30000; ++i) {
    std::string text = generate.value();
    if (i % 2) text = generate.damage(std::move(text));
    if (i % 7 == 0) text = "\xEF\xBB\xBF" + text;
    ASSERT_TRUE(agrees(text)) << "case " << i;
    (read_json(text) ? accepted : refused)++;
  }
  // Both kinds are well represented, or the comparison would say little.
  EXPECT_GT(accepted, 5000);
  EXPECT_GT(refused, 5000);
}

}  // namespace
}  // namespace zbase
