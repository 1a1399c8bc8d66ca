// The base64 decoder: its rules, and the fast decoder (groups, AVX2 runs) against the byte-at-a-time one.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base64_encoder.h"
#include "zbase/base64.h"

namespace zbase {
namespace {

struct Base64Case {
  std::string data;
  std::optional<std::string> bytes;  // nullopt: "bad base64"
};

TEST(Base64, AsTheRulesSay) {
  const Base64Case cases[] = {
      {"QUJD", "ABC"},
      {"QU JD\n", "ABC"},
      {"\tQ\r\nUJD ", "ABC"},
      {"QUJD=", "ABC"},
      {"QUJD=-_!\xff not base64 at all", "ABC"},
      {"QUJD-", std::nullopt},
      {"QUJD_", std::nullopt},
      {"QU\x01JD", std::nullopt},
      {"QUJD\xC3\xA9", std::nullopt},
      {"", ""},
      {"   \n", ""},
      {"=", ""},
      {"QQ", "A"},
      {"QQ==", "A"},
      {"QUJDR", "ABC"},  // a single value after a full group adds nothing
      {"QUI", "AB"},
      {"////", "\xff\xff\xff"},
      {"++++", "\xfb\xef\xbe"},
      {"AAAA", std::string(3, '\0')},
      {"SGVsbG8sIHdvcmxkIQ==", "Hello, world!"},
      {"SGVs\nbG8s\nIHdv\ncmxk\nIQ", "Hello, world!"},
  };
  for (const Base64Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(decode_base64(c.data), c.bytes);
    std::string exact = "stale";
    EXPECT_EQ(decode_base64_exact_into(c.data, exact), c.bytes.has_value());
    EXPECT_EQ(exact, c.bytes.value_or(""));
  }
}

// What the exact byte-at-a-time decoder makes of data, as decode_base64 answers it.
std::optional<std::string> exactly(std::string_view data) {
  std::string out;
  if (!decode_base64_exact_into(data, out)) return std::nullopt;
  return out;
}

// The group decoder hands over to the exact rules at every unusual byte; each kind of byte at every
// offset of a chunk (inside a group, between groups, inside the last, short group) must give the
// same answer both ways.
TEST(Base64, GroupDecoderAgreesWithExactRulesAtEveryOffset) {
  // 106 values: several runs of 32, whole groups, and 2 left over.
  const std::string plain =
      "SGVsbG8sIHdvcmxkIQ0KQUJDREVGR0hJSktMTU5PUA+/+/0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ//";
  const std::string unusual[] = {" ", "\n", "\t\r", "=", "==", "-", "_", std::string(1, '\0'), "\x01", "\x7f",
                                 "\xff", "\xC3\xA9", " = ", "\n-"};
  int compared = 0;
  for (const std::string& u : unusual) {
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      for (const std::string& data : {plain.substr(0, at) + u + plain.substr(at), plain.substr(0, at) + u,
                                      u + plain.substr(at) + u}) {
        SCOPED_TRACE(testing::PrintToString(data));
        ASSERT_EQ(decode_base64(data), exactly(data));
        ++compared;
      }
    }
  }
  // Line-wrapped text (blanks between groups) and text with a blank in every group.
  std::string wrapped, spaced;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    wrapped += plain[i];
    if (i % 8 == 7) wrapped += "\r\n";
    spaced += plain[i];
    if (i % 4 == 1) spaced += ' ';
  }
  EXPECT_EQ(decode_base64(wrapped), decode_base64(plain));
  EXPECT_EQ(decode_base64(spaced), decode_base64(plain));
  EXPECT_EQ(decode_base64(wrapped), exactly(wrapped));
  EXPECT_EQ(decode_base64(spaced), exactly(spaced));
  EXPECT_GT(compared, 1000);
}

TEST(Base64, EveryByteInsideLongRunsOfValues) {
  // Each of the 256 byte values at the start, the middle and the end of runs of 32 values.
  std::string run;
  for (int i = 0; i < 96; ++i) run += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(i * 7) % 64];
  for (int c = 0; c < 256; ++c) {
    for (const std::size_t at : {0u, 5u, 31u, 32u, 47u, 63u, 95u}) {
      std::string data = run;
      data[at] = static_cast<char>(c);
      SCOPED_TRACE(testing::PrintToString(data));
      ASSERT_EQ(decode_base64(data), exactly(data));
    }
  }
}

TEST(Base64, GroupDecoderAgreesWithExactRulesOnMixedText) {
  // Mostly values with now and then a blank, an "=" or a bad byte, of every length up to a few groups
  // past the group loop's unrolled stride: a fixed pseudo-random sequence, the same at every run.
  static const char values[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const char others[] = " \t\r\n=-_.\x80";
  std::uint32_t state = 12345;
  const auto next = [&state] { return state = state * 1103515245u + 12345u, state >> 8; };
  for (int round = 0; round < 20000; ++round) {
    const std::size_t length = next() % 120;
    const std::uint32_t rarity = 1 + next() % 64;  // one unusual byte in about this many
    std::string data;
    for (std::size_t i = 0; i < length; ++i)
      data += next() % rarity == 0 ? others[next() % (sizeof others - 1)] : values[next() % 64];
    SCOPED_TRACE(testing::PrintToString(data));
    ASSERT_EQ(decode_base64(data), exactly(data));
  }
}

TEST(Base64, ReusedBufferHoldsOnlyTheLatestChunk) {
  std::string out;
  ASSERT_TRUE(decode_base64_into("SGVsbG8sIHdvcmxkIQ==", out));
  EXPECT_EQ(out, "Hello, world!");
  ASSERT_TRUE(decode_base64_into("QUJD", out));
  EXPECT_EQ(out, "ABC");
  EXPECT_FALSE(decode_base64_into("QUJD-", out));
  EXPECT_EQ(out, "");
  ASSERT_TRUE(decode_base64_into("", out));
  EXPECT_EQ(out, "");
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::string text = ztest::encode_base64(all, false);
  EXPECT_EQ(decode_base64(text), all);
}

}  // namespace
}  // namespace zbase
