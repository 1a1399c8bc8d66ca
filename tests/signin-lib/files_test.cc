// The sign-in directory, the device lock and the sign-out stamp, on the real file system.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "internal.h"
#include "zsignin/signin.h"

namespace zsignin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh directory of the test's own, removed at the end.
class TempDir {
 public:
  // mkdtemp replaces the X characters in place, so it needs a writable string of its own and not a
  // temporary or a literal. The directory it makes has mode 0700, which several tests widen before
  // they act.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "zsignin-test.XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // A test may leave the directory without read or search permission, and remove_all could not
    // empty it then. Both calls take an error_code because a throw from a destructor would end the
    // test program.
    fs::permissions(path_, fs::perms::owner_all, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets or unsets environment variables for one test.
class EnvGuard {
 public:
  void set(const char* name, std::optional<std::string> value) {
    // Only the first set of a name records the old value. Setting the same name twice would
    // otherwise save the test's own value and put that back at the end.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      // The text is copied at once, because a later setenv or unsetenv may invalidate the pointer
      // getenv returned.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [name, value] : saved_) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
  }

 private:
  // nullopt stands for a variable that was not set at all, which is restored with unsetenv. An
  // empty string is a different state and is put back as an empty variable.
  std::map<std::string, std::optional<std::string>> saved_;
};

// A file that is missing or cannot be opened reads as an empty string, so a comparison with
// expected text fails instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Opening follows symbolic links and truncates an existing file in place. The stream closes on
// return, so the text is in the file before the caller's next step.
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sets a file's modification time to `age` before now.
void age_file(const fs::path& p, std::chrono::milliseconds age) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // All in nanoseconds, so that seconds and fraction need no separate borrow. A negative age lands
  // in the future: -60000ms adds 60,000,000,000 ns and gives a time one minute ahead.
  const std::int64_t ns = static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec -
                          static_cast<std::int64_t>(age.count()) * 1'000'000;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1'000'000'000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1'000'000'000;
  // The nofollow flag changes the time of a link itself, not of its target. The assertion returns
  // from this helper only; the calling test goes on, marked as failed.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Uses lstat, so a link reports its own mode. The mask drops the file type and keeps the
// permission, set-id and sticky bits. For a path that does not exist the result is 0, since st
// starts zeroed.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// --- the sign-in directory ----------------------------------------------------------------------

TEST(SigninDir, NameIsTheHashOfHome) {
  // An empty home still gets a full suffix of eight hex digits. The next test expects this same
  // suffix when HOME is unset, empty or not valid Unicode, so those three share one directory
  // name.
  EXPECT_EQ(detail::signin_dir_name(""), "zivek-signin-84222325");
  EXPECT_EQ(detail::signin_dir_name("/home/user"), "zivek-signin-09ba673d");
  EXPECT_EQ(detail::signin_dir_name("a"), "zivek-signin-8601ec8c");
}

TEST(SigninDir, FromTheEnvironment) {
  // nullopt unsets the variable and "" sets it empty. The difference matters for TMPDIR: unset
  // falls back to /tmp, while empty is used as it stands and leaves a relative name. The other two
  // directory variables count as unset when empty.
  struct Case {
    const char* name;
    std::optional<std::string> explicit_dir, runtime, tmpdir, home;
    std::string expected;
  } cases[] = {
      {"explicit directory taken as it is", "/some/where", "/run/user/1", "/var/tmp", "/home/user", "/some/where"},
      {"empty explicit directory ignored", "", "/run/user/1", std::nullopt, "/home/user",
       "/run/user/1/zivek-signin-09ba673d"},
      {"runtime directory", std::nullopt, "/run/user/1", "/var/tmp", "a", "/run/user/1/zivek-signin-8601ec8c"},
      {"empty runtime directory: TMPDIR", std::nullopt, "", "/var/tmp", "a", "/var/tmp/zivek-signin-8601ec8c"},
      {"no runtime directory and no TMPDIR: /tmp", std::nullopt, std::nullopt, std::nullopt, "a",
       "/tmp/zivek-signin-8601ec8c"},
      {"empty TMPDIR: a bare name", std::nullopt, std::nullopt, "", "a", "zivek-signin-8601ec8c"},
      {"HOME unset", std::nullopt, "/r", std::nullopt, std::nullopt, "/r/zivek-signin-84222325"},
      {"HOME empty", std::nullopt, "/r", std::nullopt, "", "/r/zivek-signin-84222325"},
      {"HOME not valid Unicode", std::nullopt, "/r", std::nullopt, "/home/\xff", "/r/zivek-signin-84222325"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop, so each row's variables are restored before the next row saves and
    // sets them.
    EnvGuard env;
    env.set("ZIVEK_SIGNIN_DIR", c.explicit_dir);
    env.set("XDG_RUNTIME_DIR", c.runtime);
    env.set("TMPDIR", c.tmpdir);
    env.set("HOME", c.home);
    EXPECT_EQ(signin_dir().string(), c.expected);
  }
}

// --- the device lock -----------------------------------------------------------------------------

TEST(DeviceLock, CreatesTheDirectoryPrivateAndWritesThePid) {
  TempDir tmp;
  // Neither "a" nor "b" exists yet, so taking the lock has to create the parents as well as the
  // last directory.
  const fs::path dir = tmp.path() / "a" / "b" / "signin";
  auto lock = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(lock);
  EXPECT_TRUE(lock->armed());
  EXPECT_EQ(lock->path(), dir / "device.lock");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, AnExistingDirectoryBecomesPrivate) {
  TempDir tmp;
  // mkdtemp already gave mode 0700. Without widening it first, the check below would pass even if
  // the lock never touched the mode.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  auto lock = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(lock);
  EXPECT_EQ(mode_of(tmp.path()), 0700u);
}

TEST(DeviceLock, IsExclusiveAndReleasedOnce) {
  TempDir tmp;
  auto first = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(first);
  // The second attempt comes from the same process and thread, so ownership by process alone must
  // not let it in.
  auto second = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, LockError::Kind::Busy);

  release_device_lock(*first);
  EXPECT_FALSE(first->armed());
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));

  // Someone else takes it now; a second release and the destruction of the first must leave it.
  auto third = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(third);
  // first is disarmed by now but still knows the path. If release went by the path alone, it would
  // delete the file that third holds.
  release_device_lock(*first);
  { auto gone = std::move(first); }
  EXPECT_TRUE(fs::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, ReleasedOnEveryPathOut) {
  TempDir tmp;
  // Gives -1 when the lock is not free, so a file left by one call shows in the next: work(true)
  // would then return instead of throwing, and EXPECT_THROW would fail.
  auto work = [&](bool fail) -> int {
    auto lock = acquire_device_lock(tmp.path(), 0ms);
    if (!lock) return -1;
    if (fail) throw std::runtime_error("failed");
    return 1;
  };
  EXPECT_EQ(work(false), 1);
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
  EXPECT_THROW(work(true), std::runtime_error);
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));

  // A moved lock is released once, by its last holder.
  std::optional<DeviceLock> kept;
  {
    auto lock = acquire_device_lock(tmp.path(), 0ms);
    ASSERT_TRUE(lock);
    // After the move the local lock still gets destroyed at the end of the block. It must be
    // disarmed by then, or the file would vanish while kept holds it.
    kept.emplace(std::move(lock.value()));
  }
  EXPECT_TRUE(fs::exists(tmp.path() / "device.lock"));
  kept.reset();
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, WaitsForTheHolder) {
  TempDir tmp;
  auto held = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(held);
  std::thread holder([&] {
    std::this_thread::sleep_for(300ms);
    release_device_lock(*held);
  });
  auto lock = acquire_device_lock(tmp.path(), 3000ms);
  // Joined before the assertion, because a failed ASSERT returns from the test, and destroying a
  // thread that was not joined ends the program. The thread also uses held and tmp by reference.
  holder.join();
  ASSERT_TRUE(lock);
}

TEST(DeviceLock, GivesUpWhenTheWaitRunsOut) {
  TempDir tmp;
  auto held = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(held);
  // 16 s plus the 300 ms wait makes 16.3 s, below the 20 s limit, so the wait can end only by
  // running out and not by a takeover.
  age_file(held->path(), 16s);  // fresh for the whole wait
  // The steady clock is used for the elapsed time, because a change of the system time would
  // distort a difference of wall-clock readings.
  const auto start = std::chrono::steady_clock::now();
  auto lock = acquire_device_lock(tmp.path(), 300ms);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
  EXPECT_GE(waited, 300ms);  // it did wait, not give up on the first attempt
  EXPECT_TRUE(fs::exists(held->path()));
}

// The planted file belongs to no running holder, so its age alone decides. The limit lies between
// 19 s and 20.05 s; the fresh row keeps a full second in hand for a slow machine. A time in the
// future has a negative age and must not count as old.
TEST(DeviceLock, StaleAfterTwentySeconds) {
  struct Case {
    const char* name;
    std::chrono::milliseconds age;
    bool taken_at_once;
  } cases[] = {
      {"21 s old: removed and taken", 21000ms, true},
      {"just over 20 s: stale", 20050ms, true},
      {"19 s old: fresh", 19000ms, false},
      {"in the future: fresh", -60000ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    write_file(tmp.path() / "device.lock", "99999\n");
    age_file(tmp.path() / "device.lock", c.age);
    // With no time to wait, removing a stale file and taking the lock must both happen within this
    // one call.
    auto lock = acquire_device_lock(tmp.path(), 0ms);
    EXPECT_EQ(lock.has_value(), c.taken_at_once);
    if (lock) {
      // The planted text was 99999, so finding our own process id shows that the lock was written
      // anew and not merely adopted.
      EXPECT_EQ(read_file(lock->path()), std::to_string(::getpid()) + "\n");
    }
  }
}

TEST(DeviceLock, NineteenSecondsOldIsTakenOnceItTurnsStale) {
  TempDir tmp;
  write_file(tmp.path() / "device.lock", "99999\n");
  // The file turns stale about 500 ms into the 3000 ms wait. The waiter therefore has to look at
  // the age again on later attempts, not just at the start.
  age_file(tmp.path() / "device.lock", 19500ms);
  auto lock = acquire_device_lock(tmp.path(), 3000ms);
  ASSERT_TRUE(lock);
  EXPECT_EQ(read_file(lock->path()), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, TwoProcessesAtOnceExactlyOneWins) {
  TempDir tmp;
  // Each child reports on ready once it runs and then blocks on go. The parent releases both only
  // after two reports, so that their attempts fall close together.
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t kids[2];
  for (pid_t& kid : kids) {
    kid = ::fork();
    ASSERT_GE(kid, 0);
    if (kid == 0) {
      char b = 0;
      (void)!::write(ready[1], "r", 1);
      (void)!::read(go[0], &b, 1);
      auto lock = acquire_device_lock(tmp.path(), 0ms);
      // Results travel as exit codes: 0 took the lock, 2 found it busy, 3 hit another error. _exit
      // also skips the destructors, so the child's copy of tmp does not delete the directory the
      // parent still uses.
      if (!lock) ::_exit(lock.error().kind == LockError::Kind::Busy ? 2 : 3);
      ::sleep(1);  // hold it while the other one tries
      release_device_lock(*lock);
      ::_exit(0);
    }
  }
  char b;
  for (int i = 0; i < 2; ++i) ASSERT_EQ(::read(ready[0], &b, 1), 1);
  // One byte for each child; with a single byte the second child would block for good and waitpid
  // with it.
  ASSERT_EQ(::write(go[1], "gg", 2), 2);
  int codes[2];
  for (int i = 0; i < 2; ++i) {
    int status = 0;
    ASSERT_EQ(::waitpid(kids[i], &status, 0), kids[i]);
    ASSERT_TRUE(WIFEXITED(status));
    codes[i] = WEXITSTATUS(status);
  }
  // Either child may win. Sorting makes the expected pair 0 and 2 whichever one it was.
  std::sort(codes, codes + 2);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 2);
  EXPECT_FALSE(fs::exists(tmp.path() / "device.lock"));
}

TEST(DeviceLock, AWaitingProcessGetsItWhenTheOtherReleases) {
  TempDir tmp;
  auto held = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(held);
  const pid_t kid = ::fork();
  ASSERT_GE(kid, 0);
  if (kid == 0) {
    // If the child starts slowly and comes here after the release, it finds the lock free and
    // still succeeds. The 200 ms pause in the parent only makes it likely that the child really
    // waits.
    auto lock = acquire_device_lock(tmp.path(), 5000ms);
    ::_exit(lock ? 0 : 1);
  }
  std::this_thread::sleep_for(200ms);
  release_device_lock(*held);
  int status = 0;
  ASSERT_EQ(::waitpid(kid, &status, 0), kid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(DeviceLock, ThreadsOfOneProcessExcludeEachOther) {
  TempDir tmp;
  // inside counts the threads that hold the lock now, most keeps the highest count seen, and done
  // counts finished holds.
  std::atomic<int> inside{0}, most{0}, done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto lock = acquire_device_lock(tmp.path(), 10000ms);
        // In a thread this assertion leaves only the lambda. The holds it skips then show as done
        // falling short of 20, which is 4 threads times 5 holds.
        ASSERT_TRUE(lock);
        const int now = ++inside;
        int prev = most.load();
        // Raises most to now without losing a higher value from another thread: a failed exchange
        // reloads prev, and the loop ends once prev is at least now.
        while (now > prev && !most.compare_exchange_weak(prev, now)) {}
        std::this_thread::sleep_for(2ms);
        // Must come before the lock goes out of scope at the end of the loop body. Lowered after
        // the release, the count could reach 2 with correct locking.
        --inside;
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done.load(), 20);
  EXPECT_EQ(most.load(), 1);
}

TEST(DeviceLock, RefusesUnsafeDirectories) {
  TempDir tmp;
  const fs::path real = tmp.path() / "real";
  fs::create_directory(real);
  const fs::path link = tmp.path() / "link";
  fs::create_directory_symlink(real, link);
  auto through_link = acquire_device_lock(link, 0ms);
  ASSERT_FALSE(through_link);
  // Io and not Busy: the directory itself is refused, and waiting longer would not change that.
  EXPECT_EQ(through_link.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(fs::exists(real / "device.lock"));

  const fs::path file = tmp.path() / "file";
  write_file(file, "x");
  auto not_dir = acquire_device_lock(file, 0ms);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().kind, LockError::Kind::Io);

  // A regular file stands where a parent directory would have to be, so the directory cannot be
  // created. The error must carry a text as well as a kind.
  const fs::path below_file = file / "sub";
  auto cannot_make = acquire_device_lock(below_file, 0ms);
  ASSERT_FALSE(cannot_make);
  EXPECT_EQ(cannot_make.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(cannot_make.error().text.empty());
}

TEST(DeviceLock, RefusesADirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory away";
  TempDir tmp;
  const fs::path foreign = tmp.path() / "foreign";
  fs::create_directory(foreign);
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  // Open to everybody, so a refusal has to come from the check of the owner and not from missing
  // permission.
  ASSERT_EQ(::chmod(foreign.c_str(), 0777), 0);
  auto lock = acquire_device_lock(foreign, 0ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(fs::exists(foreign / "device.lock"));
  EXPECT_EQ(mode_of(foreign), 0777u);  // not ours to change
}

TEST(DeviceLock, ALinkAtTheLockNameIsNeverFollowed) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "signin";
  fs::create_directory(dir);
  const fs::path victim = tmp.path() / "victim";
  write_file(victim, "keep");
  fs::create_symlink(victim, dir / "device.lock");
  // age_file sets the time of the link and leaves victim fresh. An implementation that judged the
  // age through the link would report the lock as busy.
  age_file(dir / "device.lock", 30s);  // the link itself looks stale: it is removed, not followed
  auto lock = acquire_device_lock(dir, 0ms);
  ASSERT_TRUE(lock);
  EXPECT_EQ(read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "device.lock"));
}

// --- one holder at a time ------------------------------------------------------------------------

// Runs body in a child process and gives its exit status (-1 when it did not exit normally).
int in_child(const std::function<int()>& body) {
  const pid_t kid = ::fork();
  if (kid < 0) return -1;
  if (kid == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(kid, &status, 0) != kid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::chrono::milliseconds age_of(const fs::path& p) {
  struct stat st {};
  // A missing file counts as infinitely old, so a loop that waits for a fresh file keeps waiting.
  if (::lstat(p.c_str(), &st) != 0) return std::chrono::milliseconds::max();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The nanosecond difference may be negative and is made up by the seconds. With now at 100.1 s
  // and the file at 99.9 s this is 1,000,000,000 - 800,000,000 = 200,000,000 ns, or 200 ms.
  const std::int64_t ns = (static_cast<std::int64_t>(now.tv_sec) - st.st_mtim.tv_sec) * 1'000'000'000 +
                          (now.tv_nsec - st.st_mtim.tv_nsec);
  return std::chrono::milliseconds(ns / 1'000'000);
}

TEST(DeviceLock, AHoldPastTwentySecondsStaysWithItsHolder) {
  TempDir tmp;
  auto held = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(held);
  // As if the holder's work had already taken 30 s (three slow exchanges): by its age alone the
  // file looks stale.
  age_file(held->path(), 30s);
  // Another process of ours does not take it over: its holder is alive.
  EXPECT_EQ(in_child([&] {
              auto lock = acquire_device_lock(tmp.path(), 0ms);
              return lock ? 0 : (lock.error().kind == LockError::Kind::Busy ? 2 : 3);
            }),
            2);
  // Apps that judge by the age alone soon find it fresh again: the holder keeps it so (the loop only
  // catches a holder that never does).
  const auto give_up = std::chrono::steady_clock::now() + 15s;
  while (age_of(held->path()) > 20s && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(50ms);
  EXPECT_LT(age_of(held->path()), 20s);
  // Keeping the file fresh must change only its time; the process id in it stays as written.
  EXPECT_EQ(read_file(held->path()), std::to_string(::getpid()) + "\n");
}

TEST(DeviceLock, ReleaseLeavesALockFileThatIsNotItsOwn) {
  TempDir tmp;
  auto held = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(held);
  // An app that follows only the 20 s rule removed our file and made its own.
  ASSERT_EQ(::unlink(held->path().c_str()), 0);
  // The path is the same but the file is another one. Release has to recognise its own file, or it
  // would free a lock that the other app still relies on.
  write_file(tmp.path() / "device.lock", "4242\n");
  release_device_lock(*held);
  EXPECT_EQ(read_file(tmp.path() / "device.lock"), "4242\n");
}

TEST(DeviceLock, TheStaleLockOfADeadHolderIsTakenOver) {
  TempDir tmp;
  // The holder dies without releasing: its file stays, its flock goes with it.
  ASSERT_EQ(in_child([&] {
              auto lock = acquire_device_lock(tmp.path(), 0ms);
              ::_exit(lock ? 0 : 1);
              // Not reached, since _exit ends the child while the lock is still held. Returning
              // normally from the lambda would run the lock's destructor and remove the file this
              // test needs.
              return 1;
            }),
            0);
  ASSERT_TRUE(fs::exists(tmp.path() / "device.lock"));
  // The holder is dead, but the file is only moments old. A dead holder alone is not enough for a
  // takeover; the age has to pass 20 s too.
  EXPECT_FALSE(acquire_device_lock(tmp.path(), 0ms));  // fresh still
  age_file(tmp.path() / "device.lock", 21s);
  auto lock = acquire_device_lock(tmp.path(), 0ms);
  ASSERT_TRUE(lock);
  EXPECT_EQ(read_file(lock->path()), std::to_string(::getpid()) + "\n");
}

// Many processes race for one planted stale lock, round after round. Each holder notes its hold on the
// monotonic clock (shared by all processes) between taking and releasing, and increments a counter
// file by read-change-write: overlapping holds show as overlapping intervals, and as lost increments.
TEST(LockRace, SixteenTakersOfOnePlantedStaleLock) {
  constexpr int takers = 16;
  constexpr int rounds = 20;
  struct Hold {
    std::int64_t start, end;
  };
  // A shared mapping, because the children write their times into it and the parent reads them.
  // Ordinary memory is copied on write after a fork, and the parent would see none of it.
  auto* holds = static_cast<Hold*>(
      ::mmap(nullptr, sizeof(Hold) * takers, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(holds, MAP_FAILED);
  auto mono_ns = [] {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  TempDir tmp;
  const fs::path dir = tmp.path() / "signin";
  const fs::path counter = tmp.path() / "count";
  fs::create_directory(dir);
  write_file(counter, "0");
  int overlapping_rounds = 0;
  int failed_takers = 0;
  for (int round = 0; round < rounds; ++round) {
    write_file(dir / "device.lock", "99999\n");
    age_file(dir / "device.lock", 30s);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> kids;
    for (int i = 0; i < takers; ++i) {
      const pid_t kid = ::fork();
      ASSERT_GE(kid, 0);
      // The child has to close its own copy of the write end first. The read returns only when the
      // last copy is gone, and a child that kept one would wait for itself.
      if (kid == 0) {
        ::close(go[1]);
        char b;
        (void)!::read(go[0], &b, 1);  // all start together when the pipe closes
        // Sixteen holds of at least 3 ms each need about 50 ms in turn, so 5 s leaves ample room
        // for the last in line.
        auto lock = acquire_device_lock(dir, 5000ms);
        if (!lock) ::_exit(2);
        // start is taken after the lock and end before the release, so the noted interval lies
        // inside the real hold. Two intervals that overlap therefore prove two holds that did.
        holds[i].start = mono_ns();
        const int n = std::stoi(read_file(counter));
        // Widens the gap between reading and writing. Two holders at once would both read 7, say,
        // and both write 8, and the final count would come out one short.
        std::this_thread::sleep_for(3ms);
        write_file(counter, std::to_string(n + 1));
        holds[i].end = mono_ns();
        release_device_lock(*lock);
        ::_exit(0);
      }
      kids.push_back(kid);
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t kid : kids) {
      int status = 0;
      ASSERT_EQ(::waitpid(kid, &status, 0), kid);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed_takers;
    }
    std::vector<Hold> sorted(holds, holds + takers);
    std::sort(sorted.begin(), sorted.end(), [](const Hold& a, const Hold& b) { return a.start < b.start; });
    for (int i = 0; i + 1 < takers; ++i) {
      // Comparing neighbours is enough once sorted by start: a hold that reaches into any later
      // one also reaches past the start of the one right after it.
      if (sorted[i].end > sorted[i + 1].start) {
        ++overlapping_rounds;
        break;
      }
    }
  }
  ::munmap(holds, sizeof(Hold) * takers);
  EXPECT_EQ(failed_takers, 0);
  EXPECT_EQ(overlapping_rounds, 0);
  // 16 takers over 20 rounds make 320. The counter is never reset between rounds, so one lost
  // increment anywhere shows here.
  EXPECT_EQ(read_file(counter), std::to_string(takers * rounds));  // no increment lost
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

// --- repairs and refusals, each as a user without root's privileges -------------------------------

TEST(SigninFiles, RepairsAndRefusals) {
  // When the tests run as root, each row runs as this user, who owns the sign-in directory; "another
  // user" is root then. Without root the rows run as the caller and the other user's row is skipped.
  constexpr uid_t nobody_uid = 65534;
  const bool root = ::geteuid() == 0;
  struct Row {
    const char* name;
    bool needs_root;
    std::function<void(const fs::path& dir)> plant;  // as root (or the caller), before the row's user acts
    std::function<bool(const fs::path& dir)> check;  // as the row's user
  } rows[] = {
      {"a directory of ours with mode 0300 is repaired to 0700 and locked", false,
       [](const fs::path& dir) { ::chmod(dir.c_str(), 0300); },
       [](const fs::path& dir) {
         // Mode 0300 lets the owner enter and write but not list the directory. The lock has to
         // restore the missing read permission and not just drop that of others.
         auto lock = acquire_device_lock(dir, 0ms);
         return lock && mode_of(dir) == 0700u && read_file(dir / "device.lock") == std::to_string(::getpid()) + "\n";
       }},
      {"a stamp file of another user is refused by the reader", true,
       [](const fs::path& dir) {
         // The file stays root's and is made readable to all below. The reader could open it, so
         // the result 0 must come from the check of its owner.
         write_file(dir / "signed-out-at", "5\n");
         ::chown((dir / "signed-out-at").c_str(), 0, 0);
         ::chmod((dir / "signed-out-at").c_str(), 0644);
       },
       [](const fs::path& dir) { return read_signed_out_at(dir) == 0; }},
      {"a temporary stamp left by a killed writer of the same name does not block the writer", false,
       [](const fs::path& dir) {
         // The name this very process draws first, as a writer that had the same process id left it.
         const fs::path left = dir / detail::stamp_temp_name(0);
         // plant and check run in the same child, so the process id in the name matches. Mode 0444
         // keeps a user without privileges from simply opening the leftover for writing.
         write_file(left, "12");
         ::chmod(left.c_str(), 0444);
       },
       [](const fs::path& dir) {
         const auto value = write_signed_out_at(dir);
         return value && read_signed_out_at(dir) == *value;
       }},
  };
  TempDir tmp;
  // mkdtemp's 0700 would stop the row's user from reaching the directories inside once root's
  // privileges are gone.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needs_root && !root) continue;
    // The index of the row serves as the directory name. This works only because row is a
    // reference into the array; a copy would have an unrelated address.
    const fs::path dir = tmp.path() / std::to_string(&row - rows);
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    // Each row needs its own child, because a process that has given up root for good cannot get
    // it back for the next row.
    EXPECT_EQ(in_child([&] {
                row.plant(dir);
                if (root) {
                  for (const auto& e : fs::directory_iterator(dir)) {
                    struct stat st {};
                    // Planted files pass to the row's user, except in the row that needs root,
                    // where root's ownership is the very thing under test.
                    if (::lstat(e.path().c_str(), &st) == 0 && st.st_uid == 0 && !row.needs_root)
                      (void)::lchown(e.path().c_str(), nobody_uid, nobody_uid);
                  }
                  // The order matters: the directory is given away while still root, then the
                  // group is changed, then the user. After the user change the process could no
                  // longer do the other two. Exit code 3 tells a failed setup from a failed check,
                  // which gives 1.
                  if (::chown(dir.c_str(), nobody_uid, nobody_uid) != 0 || ::setresgid(nobody_uid, nobody_uid, nobody_uid) != 0 ||
                      ::setresuid(nobody_uid, nobody_uid, nobody_uid) != 0)
                    return 3;
                }
                return row.check(dir) ? 0 : 1;
              }),
              0);
  }
}

// --- the sign-out stamp --------------------------------------------------------------------------

TEST(SignedOutAt, ParsesTheStampText) {
  // Surrounding white space is trimmed, including U+00A0 and U+3000, and one sign is allowed; the
  // rest must be decimal digits. A value one past either end of the 64-bit range gives 0 and is
  // not clamped to the limit.
  struct Case {
    std::string text;
    std::int64_t value;
  } cases[] = {
      {"1700000000123\n", 1700000000123},
      {"  \n 42 \n\n", 42},
      {"+5", 5},
      {"-5", -5},
      {"\xC2\xA0" "7\xE3\x80\x80", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"123abc", 0},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"+-5", 0},
      {"1 2", 0},
      {"0x10", 0},
      {"1.5", 0},
      {"\xff" "5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_signed_out_at(c.text), c.value) << c.text;
}

TEST(SignedOutAt, MissingStampReadsZero) {
  TempDir tmp;
  EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
  EXPECT_EQ(read_signed_out_at(tmp.path() / "no-such-dir"), 0);
}

TEST(SignedOutAt, WriterMovesForwardAndReaderReadsIt) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "new" / "signin";
  // Taken before the write, so it is a lower bound for a stamp made from the current time.
  const auto before = now_millis();
  const auto first = write_signed_out_at(dir);
  ASSERT_TRUE(first);
  EXPECT_GE(*first, before);
  EXPECT_EQ(read_file(dir / "signed-out-at"), std::to_string(*first) + "\n");
  EXPECT_EQ(read_signed_out_at(dir), *first);

  // A stamp in the future: the next one is that value plus one.
  const std::int64_t future = now_millis() + 3'600'000;
  write_file(dir / "signed-out-at", std::to_string(future) + "\n");
  // The stamp must grow with each write even when the clock is behind it, so a reader that
  // compares values notices the new sign-out. With 1000 stored and the clock at 500, the result is
  // 1001.
  EXPECT_EQ(write_signed_out_at(dir), future + 1);
  EXPECT_EQ(read_signed_out_at(dir), future + 1);

  // An unreadable stamp counts as none: the current time.
  write_file(dir / "signed-out-at", "garbage");
  const auto again = write_signed_out_at(dir);
  ASSERT_TRUE(again);
  EXPECT_GE(*again, before);
  EXPECT_LT(*again, future);

  // At the very top of the range it stays there instead of wrapping around.
  write_file(dir / "signed-out-at", "9223372036854775807\n");
  // Adding one to the largest value would overflow a signed integer, so this is the one case where
  // a write does not increase the stamp.
  EXPECT_EQ(write_signed_out_at(dir), INT64_MAX);

  // Only the stamp is left behind.
  std::vector<std::string> names;
  // The writer goes through a temporary file under another name. After five writes here, a
  // leftover from any of them would show up in the listing.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"signed-out-at"});
}

TEST(SignedOutAt, APlantedLinkIsReplacedNotFollowed) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "signin";
  // The second argument makes the new directory take over the attributes of the outer one, that is
  // mkdtemp's mode 0700.
  fs::create_directory(dir, tmp.path());
  const fs::path victim = tmp.path() / "victim";
  write_file(victim, "999\n");
  fs::create_symlink(victim, dir / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir), 0);  // not read through the link either
  const auto value = write_signed_out_at(dir);
  ASSERT_TRUE(value);
  // Writing through the link would have changed this text. The stamp has to replace the directory
  // entry itself.
  EXPECT_EQ(read_file(victim), "999\n");
  EXPECT_FALSE(fs::is_symlink(dir / "signed-out-at"));
  EXPECT_EQ(read_signed_out_at(dir), *value);
}

TEST(SignedOutAt, RefusesUnsafeDirectories) {
  TempDir tmp;
  const fs::path real = tmp.path() / "real";
  fs::create_directory(real);
  write_file(real / "signed-out-at", "5\n");
  const fs::path link = tmp.path() / "link";
  fs::create_directory_symlink(real, link);
  EXPECT_EQ(read_signed_out_at(link), 0);
  // The writer reports a refusal by an empty result, whereas the reader gives 0, the same as for a
  // missing stamp.
  EXPECT_FALSE(write_signed_out_at(link));
  EXPECT_EQ(read_file(real / "signed-out-at"), "5\n");

  if (::geteuid() != 0) return;
  const fs::path foreign = tmp.path() / "foreign";
  fs::create_directory(foreign);
  write_file(foreign / "signed-out-at", "5\n");
  // Only the directory changes hands; the stamp inside still belongs to the caller. Both refusals
  // therefore depend on the owner of the directory.
  ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
  EXPECT_EQ(read_signed_out_at(foreign), 0);
  EXPECT_FALSE(write_signed_out_at(foreign));
  EXPECT_EQ(read_file(foreign / "signed-out-at"), "5\n");
}

}  // namespace
}  // namespace zsignin
