/*
 * Pins down the string and number rules behind the speech commands without starting a process.
 * Each test passes literal input to free functions of zivek::speech and compares the whole result
 * or its size. The early tests take one step at a time (rate, cut, NUL removal, blank check,
 * language), and the last one shows those values placed in finished argument vectors. There is no
 * fixture and no shared state, so the tests can run in any order.
 */
#include "core/speech_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zivek::speech {
namespace {

// The values fit (rate - 1) * 100, rounded and then held within -90 to 100. For 0.125 that is
// -87.5, which becomes -88, so plain truncation would fail here. NaN has no order against the
// limits and is expected to give 0.
TEST(SpeechRate, Table) {
  struct Row {
    float rate;
    int value;
  } rows[] = {
      {1.0f, 0},    {1.5f, 50},   {1.25f, 25},  {1.2f, 20},   {2.0f, 100},  {3.0f, 100},
      {100.0f, 100}, {0.5f, -50}, {0.125f, -88}, {0.1f, -90}, {0.05f, -90}, {0.0f, -90},
      {-1.0f, -90}, {-5.0f, -90}, {7.0f, 100},  {0.995f, 0}, {1.005f, 0},
      {std::numeric_limits<float>::infinity(), 100}, {-std::numeric_limits<float>::infinity(), -90},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& r : rows) EXPECT_EQ(rate_value(r.rate), r.value) << "rate " << r.rate;
}

TEST(SpeechText, CutCountsCharactersNotBytes) {
  EXPECT_EQ(cut_text(""), "");
  EXPECT_EQ(cut_text("hello"), "hello");
  EXPECT_EQ(cut_text(std::string(401, 'a')), std::string(400, 'a'));
  EXPECT_EQ(cut_text(std::string(400, 'a')), std::string(400, 'a'));

  std::string four;  // 400 four-byte characters pass whole: 1600 bytes
  for (int i = 0; i < 400; ++i) four += "\xF0\x9F\x98\x80";
  EXPECT_EQ(cut_text(four), four);
  EXPECT_EQ(cut_text(four + "\xF0\x9F\x98\x80" + "tail"), four);

  std::string persian;  // two-byte characters
  for (int i = 0; i < 500; ++i) persian += "\xD8\xB3";
  // 500 characters are 1000 bytes. The cut keeps 400 characters, hence 800 bytes; a cut by bytes
  // would leave half as much.
  EXPECT_EQ(cut_text(persian).size(), 800u);

  EXPECT_EQ(cut_text("  ab  ", 3), "  a");  // blanks count and are kept
  EXPECT_EQ(cut_text(std::string(1 << 20, 'x')).size(), 400u);
  // A stray byte counts as one character; a valid character is never split.
  EXPECT_EQ(cut_text("\xFF" "ab", 2), "\xFF" "a");
  // The limit of 2 covers the letter and the four-byte character, so all five bytes stay.
  EXPECT_EQ(cut_text("a\xF0\x9F\x98\x80", 2), "a\xF0\x9F\x98\x80");
}

TEST(SpeechText, NulCharactersAreDropped) {
  using namespace std::string_literals;
  EXPECT_EQ(without_nul(""), "");
  EXPECT_EQ(without_nul("abc"), "abc");
  EXPECT_EQ(without_nul("a\0b"s), "ab");
  EXPECT_EQ(without_nul("\0\0a\0"s), "a");
  EXPECT_EQ(without_nul("\0\0"s), "");
  EXPECT_EQ(without_nul("\xD8\xB3\0\xF0\x9F\x98\x80"s), "\xD8\xB3\xF0\x9F\x98\x80");
}

TEST(SpeechText, WhiteSpaceIsUnicodeWhiteSpace) {
  const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                            0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // NUL is not white space, so a text of NULs is blank only once without_nul has run.
  const char32_t other[] = {0x00, 0x1C, 0x1F, 'a', 0x180E, 0x200B, 0x2060, 0xFEFF, 0x3001};
  for (char32_t c : other) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);

  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\n\v\f"));
  EXPECT_TRUE(is_blank("\xC2\x85\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"));  // U+0085 U+00A0 U+3000 U+2028
  EXPECT_FALSE(is_blank(" a "));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is not White_Space
  EXPECT_FALSE(is_blank(" \xFF "));
}

TEST(SpeechLanguage, PartBeforeFirstSeparator) {
  struct Row {
    const char* lang;
    const char* value;
  } rows[] = {{"fa-IR", "fa"}, {"en_US", "en"}, {"de", "de"}, {"", ""}, {"-x", ""}, {"_x", ""},
              {"zh-Hant-TW", "zh"}, {"pt_BR-x", "pt"}};
  for (const auto& r : rows) EXPECT_EQ(language_value(r.lang), r.value) << r.lang;
}

TEST(SpeechArguments, Vectors) {
  using V = std::vector<std::string>;
  // Rate 1.2 turns into "20" and "fa-IR" into "fa".
  EXPECT_EQ(speak_arguments("hello", std::string("fa-IR"), 1.2f), (V{"spd-say", "-r", "20", "-l", "fa", "--", "hello"}));
  EXPECT_EQ(speak_arguments("hello", std::nullopt, 1.2f), (V{"spd-say", "-r", "20", "--", "hello"}));
  EXPECT_EQ(speak_arguments("x", std::string("en_US"), 0.5f), (V{"spd-say", "-r", "-50", "-l", "en", "--", "x"}));
  // An empty language still produces "-l" with an empty value; std::nullopt leaves out both
  // arguments.
  EXPECT_EQ(speak_arguments("x", std::string(""), 1.0f), (V{"spd-say", "-r", "0", "-l", "", "--", "x"}));
  // A text that looks like an option stays the text operand.
  EXPECT_EQ(speak_arguments("-C", std::nullopt, 1.0f), (V{"spd-say", "-r", "0", "--", "-C"}));
  EXPECT_EQ(speak_arguments(" padded ", std::nullopt, 1.0f), (V{"spd-say", "-r", "0", "--", " padded "}));
  EXPECT_EQ(stop_arguments(), (V{"spd-say", "-C"}));
  EXPECT_EQ(probe_arguments(), (V{"which", "spd-say"}));
}

}  // namespace
}  // namespace zivek::speech
