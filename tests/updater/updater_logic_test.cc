// The updater's pure rules: installer names and kinds, the chunk decoder, the progress figures and the
// download folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/updater_logic.h"

namespace zivek::updater {
namespace {

struct NameCase {
  std::string filename;
  std::string kept;  // empty: refused with error
  std::string error;
};

TEST(InstallerName, KeepsTheLastComponentsSafeCharacters) {
  const std::string name128 = std::string(124, 'a') + ".deb";
  const std::string name129 = std::string(125, 'a') + ".deb";
  const NameCase cases[] = {
      {"../../x/Setup-1.2.EXE", "Setup-1.2.EXE", ""},
      {"C:\\Users\\a\\b.msi", "b.msi", ""},
      {"downloads/", "", "bad installer name"},
      {"a\\", "", "bad installer name"},
      {"..pkg.deb..", "pkg.deb", ""},
      {"my app.deb", "myapp.deb", ""},
      {"\xD8\xB2\xDB\x8C\xD9\x88\xDA\xA9", "", "bad installer name"},  // Persian letters only
      {"", "", "bad installer name"},
      {"....", "", "bad installer name"},
      {name128, name128, ""},
      {name129, "", "bad installer name"},
      {"../" + name128 + "...", name128, ""},  // the dots go before the length counts
      {"Zivek-1.1.0.AppImage", "Zivek-1.1.0.AppImage", ""},
      {"zivek.appimage", "zivek.appimage", ""},
      {"update.zip", "", "unsupported installer kind"},
      {"setup.exe.zip", "", "unsupported installer kind"},
      {"exe", "", "unsupported installer kind"},
      {"a\x01\x7f\xff" "b.deb", "ab.deb", ""},
      {"x/\xC3\xA9t\xC3\xA9.msi", "t.msi", ""},
      {"a;rm -rf ~.deb", "arm-rf.deb", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.filename);
    const auto out = sanitise_installer_name(c.filename);
    if (c.kept.empty()) {
      EXPECT_FALSE(out);
      EXPECT_EQ(out.error, c.error);
    } else {
      ASSERT_TRUE(out) << out.error;
      EXPECT_EQ(*out.value, c.kept);
    }
  }
}

TEST(InstallerName, KindsByLowerCasedEnding) {
  EXPECT_EQ(installer_kind("Setup-1.2.EXE"), InstallerKind::Windows);
  EXPECT_EQ(installer_kind("b.Msi"), InstallerKind::Windows);
  EXPECT_EQ(installer_kind("Zivek.AppImage"), InstallerKind::AppImage);
  EXPECT_EQ(installer_kind("zivek_1.1.0_amd64.DEB"), InstallerKind::Opener);
  EXPECT_EQ(installer_kind("x.zip"), std::nullopt);
  EXPECT_EQ(installer_kind(""), std::nullopt);
  EXPECT_EQ(installer_kind("\xC4\xB0.exe"), InstallerKind::Windows);  // only ASCII letters are lowered
}

struct Base64Case {
  std::string data;
  std::optional<std::string> bytes;  // nullopt: "bad base64"
};

TEST(ChunkDecoder, AsTheChunkRulesSay) {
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
TEST(ChunkDecoder, GroupDecoderAgreesWithExactRulesAtEveryOffset) {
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

TEST(ChunkDecoder, EveryByteInsideLongRunsOfValues) {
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

TEST(ChunkDecoder, GroupDecoderAgreesWithExactRulesOnMixedText) {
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

TEST(ChunkDecoder, ReusedBufferHoldsOnlyTheLatestChunk) {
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

TEST(ChunkDecoder, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Encoded here with the standard alphabet, no padding.
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::uint32_t acc = 0;
  int bits = 0;
  for (unsigned char b : all) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text.push_back(alphabet[(acc >> bits) & 63]);
    }
  }
  if (bits > 0) text.push_back(alphabet[(acc << (6 - bits)) & 63]);
  EXPECT_EQ(decode_base64(text), all);
}

TEST(Progress, PercentRoundsHalfUpAndStopsAt100) {
  struct Case {
    std::uint64_t received, total;
    std::int32_t percent;
  };
  const Case cases[] = {
      {0, 1000, 0},       {5, 1000, 1},     {4, 1000, 0},   {999, 1000, 100}, {1000, 1000, 100},
      {1500, 1000, 100},  {0, 0, -1},       {12345, 0, -1}, {1, 3, 33},       {2, 3, 67},
      {1048576, 4194304, 25}, {UINT64_MAX, UINT64_MAX, 100}, {UINT64_MAX, 1, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.received) + " of " + std::to_string(c.total));
    EXPECT_EQ(progress_percent(c.received, c.total), c.percent);
  }
}

TEST(Progress, PayloadIsCompactWithKeysInOrder) {
  EXPECT_EQ(progress_json(1048576, 4194304, 25), R"({"received":1048576,"total":4194304,"percent":25})");
  EXPECT_EQ(progress_json(7, 0, -1), R"({"received":7,"total":0,"percent":-1})");
  EXPECT_EQ(progress_json(UINT64_MAX, UINT64_MAX, 100),
            R"({"received":18446744073709551615,"total":18446744073709551615,"percent":100})");
}

TEST(DownloadFolder, FromTmpdir) {
  EXPECT_EQ(download_folder_for(nullptr), std::filesystem::path("/tmp/zivek-update"));
  EXPECT_EQ(download_folder_for(""), std::filesystem::path("zivek-update"));
  EXPECT_EQ(download_folder_for("/var/tmp"), std::filesystem::path("/var/tmp/zivek-update"));
  EXPECT_EQ(download_folder_for("/var/tmp/"), std::filesystem::path("/var/tmp/zivek-update"));
}

}  // namespace
}  // namespace zivek::updater
