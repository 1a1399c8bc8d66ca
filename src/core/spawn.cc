/*
 * Starts child processes through posix_spawn, with a fixed signal state and no descriptor above
 * standard error. Each started child has to be collected once: spawn_and_wait blocks until it has
 * done so, while a caller of spawn_clean hands the pid to reap_when_done or waits for it.
 */
#include "core/spawn.h"

#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zivek {

zbase::Result<pid_t, int> spawn_clean(const std::vector<std::string>& args, const SpawnOptions& options) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // These pointers borrow from args, which must stay unchanged until the spawn call returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.quiet) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Closing starts at descriptor 3, so the streams set above survive.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  // The GTK threads block signals of their own; the child must not inherit that, nor an ignored SIGPIPE.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the default set would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const int err = options.search_path ? posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ)
                                      : posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn functions return the error number instead of setting errno.
  if (err != 0) return zbase::fail(err);
  return pid;
}

void reap_when_done(pid_t pid) {
  // Fires only while the default main context runs; nothing else may wait for this pid.
  g_child_watch_add(pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

std::optional<int> spawn_and_wait(const std::vector<std::string>& args, const SpawnOptions& options) {
  const auto child = spawn_clean(args, options);
  if (!child) return std::nullopt;
  int status = 0;
  while (::waitpid(*child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A raw wait status, to be read with WIFEXITED and WEXITSTATUS, not an exit code.
  return status;
}

}  // namespace zivek
