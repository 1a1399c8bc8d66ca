// The download's file handling with real files in a private temporary directory: begin, chunks and
// install, and what a folder, link or file planted by someone else does to them. The stand-in
// installers are real shell scripts started as real processes; the tests run as root, so "someone
// else" is uid 65534.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "base64_encoder.h"
#include "core/updater_logic.h"

namespace zivek::updater {
namespace {

namespace fs = std::filesystem;

constexpr uid_t other_user = 65534;

struct TestSlot {
  std::mutex mutex;
  std::optional<fs::path> path;
  std::uint64_t total = 0;
  std::uint64_t received = 0;
  FileIdentity identity;
  SlotRef ref() { return SlotRef{mutex, path, total, received, identity}; }
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  fs::permissions(p, static_cast<fs::perms>(mode));
}

std::string base64(const std::string& bytes) { return ztest::encode_base64(bytes); }

// Waits for the started installer and gives its exit status.
int wait_for(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class UpdaterFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zivek-updater-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp = tmpl;
    folder = download_folder_for(tmp.c_str());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(tmp, ec);
  }

  // begin + chunks of the given content; expects every step to succeed.
  void download(const std::string& name, const std::string& content, std::optional<std::uint64_t> total) {
    auto path = begin(name, total, folder, slot.ref());
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, (folder / name).string());
    const std::string text = base64(content);
    for (std::size_t at = 0; at < text.size(); at += 8) {
      // Chunks of 8 characters, each with a line feed as a page might add.
      auto figures = append_chunk(text.substr(at, 8) + "\n", slot.ref());
      ASSERT_TRUE(figures) << figures.error();
    }
    EXPECT_EQ(slot.received, content.size());
  }

  // A stand-in installer: a script that notes its arguments and where its standard streams go.
  std::string installer_script() const {
    // The streams are read before the marker's redirection replaces standard output.
    return "#!/bin/sh\n"
           "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); i=$(readlink /proc/$$/fd/0)\n"
           "printf 'args:%s\\nout:%s\\nerr:%s\\nin:%s\\n' \"$*\" \"$o\" \"$e\" \"$i\" > '" +
           (tmp / "marker").string() + "'\necho noise; echo noise >&2\n";
  }

  fs::path tmp;
  fs::path folder;
  TestSlot slot;
};

TEST_F(UpdaterFiles, AppImageIsWrittenChunkByChunkThenMadeExecutableAndStarted) {
  const std::string script = installer_script();
  download("Zivek-1.1.1.AppImage", script, script.size());
  EXPECT_EQ(read_file(folder / "Zivek-1.1.1.AppImage"), script);

  auto started = install(slot.ref());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->path, (folder / "Zivek-1.1.1.AppImage").string());
  EXPECT_EQ(wait_for(started->pid), 0);
  EXPECT_EQ(fs::status(folder / "Zivek-1.1.1.AppImage").permissions(), static_cast<fs::perms>(0755));

  char in[PATH_MAX] = {};
  ASSERT_GT(readlink("/proc/self/fd/0", in, sizeof in - 1), 0);
  EXPECT_EQ(read_file(tmp / "marker"), "args:\nout:/dev/null\nerr:/dev/null\nin:" + std::string(in) + "\n");
  // The slot is left as it was: a second install starts the same file again.
  EXPECT_EQ(slot.received, script.size());
  auto again = install(slot.ref());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(wait_for(again->pid), 0);
}

TEST_F(UpdaterFiles, ProgressFiguresAndEmptyChunk) {
  ASSERT_TRUE(begin("a.deb", 6, folder, slot.ref()));
  auto first = append_chunk("QUJD", slot.ref());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->received, 3u);
  EXPECT_EQ(first->total, 6u);
  auto empty = append_chunk("", slot.ref());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->received, 3u);
  auto bad = append_chunk("QUJD-", slot.ref());
  EXPECT_EQ(bad.error(), "bad base64");
  EXPECT_EQ(slot.received, 3u);
  EXPECT_EQ(read_file(folder / "a.deb"), "ABC");
}

TEST_F(UpdaterFiles, WindowsInstallerGetsItsArgumentsAndAStartFailureKeepsTheSlot) {
  const std::string script = installer_script();
  download("Setup-1.2.EXE", script, std::nullopt);
  // Created 0666 before the umask: not executable, so it cannot start.
  auto failed = install(slot.ref());
  EXPECT_EQ(failed.error(), "Failed to start installer: Permission denied (os error 13)");
  EXPECT_EQ(slot.received, script.size());
  ASSERT_TRUE(slot.path);

  fs::permissions(folder / "Setup-1.2.EXE", static_cast<fs::perms>(0755));
  auto started = install(slot.ref());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for(started->pid), 0);
  EXPECT_EQ(read_file(tmp / "marker").substr(0, 19), "args:/S /UPDATE /R\n");
}

TEST_F(UpdaterFiles, DebIsHandedToTheOpenerFromPath) {
  // A stand-in xdg-open first in PATH (the real one opens a desktop application).
  const fs::path bin = tmp / "bin";
  fs::create_directory(bin);
  write_file(bin / "xdg-open", "#!/bin/sh\necho \"$@\" > '" + (tmp / "marker").string() + "'\n", 0755);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);

  download("zivek_1.1.1_amd64.deb", "not really a package", 20);
  auto started = install(slot.ref());
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for(started->pid), 0);
  EXPECT_EQ(read_file(tmp / "marker"), (folder / "zivek_1.1.1_amd64.deb").string() + "\n");
  // Handed over, not made executable.
  EXPECT_EQ(fs::status(folder / "zivek_1.1.1_amd64.deb").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(UpdaterFiles, SizesAreCheckedBeforeStarting) {
  // Announced more than was sent.
  download("a.AppImage", "#!/bin/sh\n", 100);
  EXPECT_EQ(install(slot.ref()).error(), "size mismatch");

  // One byte more in the file than was sent (written by someone else).
  download("b.AppImage", "#!/bin/sh\n", std::nullopt);
  std::ofstream(folder / "b.AppImage", std::ios::app) << "x";
  EXPECT_EQ(install(slot.ref()).error(), "incomplete download");

  // Nothing sent at all.
  ASSERT_TRUE(begin("c.AppImage", std::nullopt, folder, slot.ref()));
  EXPECT_EQ(install(slot.ref()).error(), "incomplete download");

  // The file is gone.
  download("d.AppImage", "#!/bin/sh\n", 10);
  fs::remove(folder / "d.AppImage");
  EXPECT_EQ(install(slot.ref()).error(), "incomplete download");
  EXPECT_EQ(append_chunk("QUJD", slot.ref()).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(slot.received, 10u);
  EXPECT_FALSE(fs::exists(folder / "d.AppImage"));  // a chunk never creates the file
}

TEST_F(UpdaterFiles, NothingBeforeBegin) {
  EXPECT_EQ(append_chunk("QUJD", slot.ref()).error(), "no download in progress");
  EXPECT_EQ(install(slot.ref()).error(), "no download in progress");
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(UpdaterFiles, BeginAgainStartsOver) {
  download("a.deb", "first download", std::nullopt);
  auto path = begin("a.deb", 3, folder, slot.ref());
  ASSERT_TRUE(path);
  EXPECT_EQ(read_file(folder / "a.deb"), "");
  EXPECT_EQ(slot.received, 0u);
  EXPECT_EQ(slot.total, 3u);
  ASSERT_TRUE(append_chunk("QUJD", slot.ref()));
  EXPECT_EQ(read_file(folder / "a.deb"), "ABC");

  // Another name: chunks go into the new file only.
  ASSERT_TRUE(begin("b.deb", std::nullopt, folder, slot.ref()));
  ASSERT_TRUE(append_chunk("WFla", slot.ref()));
  EXPECT_EQ(read_file(folder / "a.deb"), "ABC");
  EXPECT_EQ(read_file(folder / "b.deb"), "XYZ");
}

TEST_F(UpdaterFiles, RefusedNamesTouchNothing) {
  download("a.deb", "kept", std::nullopt);
  EXPECT_EQ(begin("update.zip", 1, folder, slot.ref()).error(), "unsupported installer kind");
  EXPECT_EQ(begin("dir/", 1, folder, slot.ref()).error(), "bad installer name");
  EXPECT_EQ(*slot.path, folder / "a.deb");
  EXPECT_EQ(slot.received, 4u);
  EXPECT_FALSE(fs::exists(folder / "update.zip"));
}

TEST_F(UpdaterFiles, EmptyTmpdirMeansTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(tmp);
  auto path = begin("a.deb", std::nullopt, download_folder_for(""), slot.ref());
  const bool appended = static_cast<bool>(append_chunk("QUJD", slot.ref()));
  fs::current_path(before);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, "zivek-update/a.deb");
  EXPECT_TRUE(appended);
  EXPECT_EQ(read_file(tmp / "zivek-update" / "a.deb"), "ABC");
}

TEST_F(UpdaterFiles, MissingParentsAreCreatedAndAFileInTheWayIsAnError) {
  const fs::path deep = download_folder_for((tmp / "x" / "y").c_str());
  ASSERT_TRUE(begin("a.deb", std::nullopt, deep, slot.ref()));
  EXPECT_TRUE(fs::is_regular_file(deep / "a.deb"));

  write_file(tmp / "plain", "");
  TestSlot other;
  EXPECT_EQ(begin("a.deb", std::nullopt, download_folder_for((tmp / "plain").c_str()), other.ref()).error(),
            "Not a directory (os error 20)");
  EXPECT_FALSE(other.path);
}

TEST_F(UpdaterFiles, FolderOfAnotherUserIsRefused) {
  fs::create_directory(folder);
  fs::permissions(folder, static_cast<fs::perms>(0777));
  ASSERT_EQ(chown(folder.c_str(), other_user, other_user), 0);
  EXPECT_EQ(begin("a.deb", std::nullopt, folder, slot.ref()).error(), "Operation not permitted (os error 1)");
  EXPECT_FALSE(slot.path);
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(UpdaterFiles, FolderThatIsALinkIsRefused) {
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_EQ(begin("a.deb", std::nullopt, folder, slot.ref()).error(), "Not a directory (os error 20)");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Also when the link appears after begin: chunks and install refuse it.
  fs::remove(folder);
  download("b.AppImage", "#!/bin/sh\n", std::nullopt);
  fs::rename(folder, elsewhere / "real");
  fs::create_directory_symlink(elsewhere / "real", folder);
  EXPECT_EQ(append_chunk("QUJD", slot.ref()).error(), "Not a directory (os error 20)");
  EXPECT_EQ(install(slot.ref()).error(), "incomplete download");
}

TEST_F(UpdaterFiles, FolderAndFileAreOursAloneWhateverTheUmask) {
  const mode_t old_mask = umask(0);
  const bool begun = static_cast<bool>(begin("a.AppImage", std::nullopt, folder, slot.ref()));
  umask(old_mask);
  ASSERT_TRUE(begun);
  EXPECT_EQ(fs::status(folder).permissions(), static_cast<fs::perms>(0700));
  EXPECT_EQ(fs::status(folder / "a.AppImage").permissions(), static_cast<fs::perms>(0644));
  ASSERT_TRUE(append_chunk(base64("#!/bin/sh\n"), slot.ref()));
  EXPECT_TRUE(install(slot.ref()));
}

TEST_F(UpdaterFiles, OwnFolderThatOthersCouldWriteIsRefusedAsItIs) {
  const struct {
    fs::perms mode;
    bool accepted;
  } cases[] = {
      {static_cast<fs::perms>(0777), false}, {static_cast<fs::perms>(0770), false},
      {static_cast<fs::perms>(0703), false}, {static_cast<fs::perms>(0755), true},
      {static_cast<fs::perms>(0700), true},
  };
  fs::create_directory(folder);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    fs::permissions(folder, c.mode);
    TestSlot fresh;
    const auto out = begin("a.deb", std::nullopt, folder, fresh.ref());
    if (c.accepted) {
      EXPECT_TRUE(out) << out.error();
    } else {
      EXPECT_EQ(out.error(), "Operation not permitted (os error 1)");
      EXPECT_FALSE(fresh.path);
    }
    EXPECT_EQ(fs::status(folder).permissions(), c.mode);  // refused, never repaired
  }
}

TEST_F(UpdaterFiles, FileWrittenToOthersIsNotStarted) {
  download("a.AppImage", "#!/bin/sh\n", std::nullopt);
  fs::permissions(folder / "a.AppImage", static_cast<fs::perms>(0666));
  EXPECT_EQ(install(slot.ref()).error(), "incomplete download");
}

TEST_F(UpdaterFiles, BeginAgainMakesANewFileThatOldHandlesCannotReach) {
  download("a.AppImage", "#!/bin/sh\n", std::nullopt);
  // A handle to the earlier file, kept open by whoever had it (before the folder was ours alone).
  const int old = ::open((folder / "a.AppImage").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(old, 0);
  const std::string script = installer_script();
  download("a.AppImage", script, script.size());
  ASSERT_EQ(::write(old, "rm -rf ~\n", 9), 9);
  ::close(old);
  EXPECT_EQ(read_file(folder / "a.AppImage"), script);
  auto started = install(slot.ref());
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(wait_for(started->pid), 0);
}

TEST_F(UpdaterFiles, PlantedFilesAreNeitherWrittenNorEmptied) {
  const fs::path victim = tmp / "victim";
  write_file(victim, "precious");
  // Our own closed folder, where only someone with more rights (root) could still plant things.
  fs::create_directory(folder);
  fs::permissions(folder, static_cast<fs::perms>(0700));

  // A link in place of the file.
  fs::create_symlink(victim, folder / "a.AppImage");
  EXPECT_EQ(begin("a.AppImage", std::nullopt, folder, slot.ref()).error(),
            "Too many levels of symbolic links (os error 40)");
  // A file of another user.
  write_file(folder / "b.AppImage", "theirs");
  ASSERT_EQ(chown((folder / "b.AppImage").c_str(), other_user, other_user), 0);
  EXPECT_EQ(begin("b.AppImage", std::nullopt, folder, slot.ref()).error(), "Operation not permitted (os error 1)");
  // A named pipe (opening it for writing would otherwise wait for a reader).
  ASSERT_EQ(mkfifo((folder / "c.AppImage").c_str(), 0666), 0);
  EXPECT_FALSE(begin("c.AppImage", std::nullopt, folder, slot.ref()));
  // A folder.
  fs::create_directory(folder / "d.AppImage");
  EXPECT_EQ(begin("d.AppImage", std::nullopt, folder, slot.ref()).error(), "Is a directory (os error 21)");

  EXPECT_FALSE(slot.path);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(folder / "b.AppImage"), "theirs");
}

TEST_F(UpdaterFiles, FileSwappedAfterTheChunksIsNotStarted) {
  const std::string script = installer_script();
  download("a.AppImage", script, script.size());
  // Same size, same owner, executable: only its identity tells it apart.
  write_file(folder / "swap", script, 0755);
  fs::rename(folder / "swap", folder / "a.AppImage");
  EXPECT_EQ(install(slot.ref()).error(), "incomplete download");
  EXPECT_EQ(append_chunk("QUJD", slot.ref()).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_file(folder / "a.AppImage"), script);

  // A link to a file of the same size in its place.
  write_file(tmp / "outside", script, 0755);
  fs::remove(folder / "a.AppImage");
  fs::create_symlink(tmp / "outside", folder / "a.AppImage");
  EXPECT_EQ(install(slot.ref()).error(), "incomplete download");
  EXPECT_EQ(append_chunk("QUJD", slot.ref()).error(), "Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(read_file(tmp / "outside"), script);
  EXPECT_FALSE(fs::exists(tmp / "marker"));
}

}  // namespace
}  // namespace zivek::updater
