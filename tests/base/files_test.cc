// The owned descriptor, write_all and the own-directory open, with real files in a private temporary
// directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>

#include "zbase/fd.h"
#include "zbase/own_dir.h"

namespace zbase {
namespace {

namespace fs = std::filesystem;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(Fd, OwnsExactlyOnce) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Fd a(ends[0]);
  Fd b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), ends[0]);
  {
    Fd c(ends[1]);
    b = std::move(c);  // closes the read end
    EXPECT_FALSE(is_open(ends[0]));
  }
  EXPECT_TRUE(is_open(ends[1]));
  const int raw = b.release();
  EXPECT_FALSE(b);
  EXPECT_TRUE(is_open(raw));
  Fd d(raw);
  EXPECT_EQ(d.close_now(), 0);
  EXPECT_FALSE(is_open(raw));
  EXPECT_EQ(d.close_now(), 0);  // nothing left to close
}

TEST(Fd, WriteAllThroughShortWrites) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  Fd read_end(ends[0]), write_end(ends[1]);
  // Far more than a pipe holds, so the writes come back short while the reader drains them.
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 + i / 977);
  std::string got;
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  });
  EXPECT_EQ(write_all(write_end.get(), bytes), 0);
  EXPECT_EQ(write_end.close_now(), 0);
  reader.join();
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(write_all(-1, "x"), EBADF);
  EXPECT_EQ(write_all(-1, ""), 0);
}

class OwnDir : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zbase-own-dir-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    top_ = pattern;
  }
  void TearDown() override {
    // A directory without its read bit cannot be emptied by anyone but root.
    for (const auto& entry : fs::directory_iterator(top_)) ::chmod(entry.path().c_str(), 0700);
    fs::remove_all(top_);
  }
  fs::path top_;
};

using Kind = OwnDirError::Kind;

struct DirCase {
  const char* what;
  mode_t mode;
  bool other_owner;
  OwnDirMode open_mode;
  bool ok;
  Kind kind;           // when not ok
  mode_t mode_after;   // of the directory after the call
};

TEST_F(OwnDir, JudgesOwnerAndMode) {
  const DirCase cases[] = {
      {"private", 0700, false, OwnDirMode::Check, true, Kind::System, 0700},
      {"readable by all", 0755, false, OwnDirMode::Check, true, Kind::System, 0755},
      {"group may write", 0770, false, OwnDirMode::Check, false, Kind::OpenToOthers, 0770},
      {"anyone may write", 0777, false, OwnDirMode::Check, false, Kind::OpenToOthers, 0777},
      {"tightened", 0777, false, OwnDirMode::Tighten, true, Kind::System, 0700},
      {"tightened too", 0755, false, OwnDirMode::Tighten, true, Kind::System, 0700},
      // Root reads any directory, so these two pass as root whatever the open asks for.
      {"lost its read bit", 0300, false, OwnDirMode::Check, true, Kind::System, 0300},
      {"lost its read bit, tightened", 0300, false, OwnDirMode::Tighten, true, Kind::System, 0700},
      {"another user's", 0700, true, OwnDirMode::Check, false, Kind::NotOurs, 0700},
      {"another user's, not tightened", 0777, true, OwnDirMode::Tighten, false, Kind::NotOurs, 0777},
  };
  for (const DirCase& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = top_ / c.what;
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a directory away
    if (c.other_owner) {
      ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    }
    const auto opened = open_own_dir(dir, c.open_mode);
    ASSERT_EQ(opened.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(opened->valid());
    } else {
      EXPECT_EQ(opened.error().kind, c.kind);
    }
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
  }
}

TEST_F(OwnDir, NeverFollowsALinkOrOpensAFile) {
  ASSERT_EQ(::mkdir((top_ / "real").c_str(), 0700), 0);
  fs::create_directory_symlink(top_ / "real", top_ / "link");
  ASSERT_EQ(::close(::open((top_ / "file").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  const std::pair<const char*, int> cases[] = {{"link", ENOTDIR}, {"file", ENOTDIR}, {"missing", ENOENT}};
  for (const auto& [name, errnum] : cases) {
    SCOPED_TRACE(name);
    const auto opened = open_own_dir(top_ / name, OwnDirMode::Tighten);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, Kind::System);
    EXPECT_EQ(opened.error().errnum, errnum);
  }
}

TEST_F(OwnDir, WorkGoesThroughTheHandle) {
  const fs::path dir = top_ / "d";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  auto opened = open_own_dir(dir);
  ASSERT_TRUE(opened);
  // The folder's name now points elsewhere; the handle still reaches the folder that was judged.
  fs::rename(dir, top_ / "moved");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  Fd file(::openat(opened->get(), "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_TRUE(file);
  EXPECT_TRUE(fs::exists(top_ / "moved" / "f"));
  EXPECT_FALSE(fs::exists(dir / "f"));
  // An empty path is the current directory.
  EXPECT_TRUE(open_own_dir(""));
}

}  // namespace
}  // namespace zbase
