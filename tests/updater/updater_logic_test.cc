// The updater's pure rules: installer names and kinds, the progress figures and the download folder.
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
      ASSERT_FALSE(out) << *out;
      EXPECT_EQ(out.error(), c.error);
    } else {
      ASSERT_TRUE(out) << out.error();
      EXPECT_EQ(*out, c.kept);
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
