// Starting a process: an installer, a second instance of the program, the speech client. One way for all of
// them, so that each gets the same clean start (argument vector, no shell, only the standard streams).
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "zbase/result.h"

namespace zivek {

struct SpawnOptions {
  bool search_path = false;     // look args[0] up on the search path
  bool quiet = false;           // standard output and error to /dev/null (standard input stays inherited)
};

// Starts args[0] with args. Only the standard streams reach it: every other descriptor of this process
// is closed in the child, whether or not it was opened close-on-exec (libraries do not all do so). The
// child starts with no signal blocked and SIGPIPE at its default. Its pid, or the system error number.
// It is not waited for here.
zbase::Result<pid_t, int> spawn_clean(const std::vector<std::string>& args, const SpawnOptions& options);

// For a child that is not waited for: the default main context's child watch collects its exit status
// when it ends, so that it leaves no zombie while the program still runs.
void reap_when_done(pid_t pid);

// Starts args as spawn_clean does and waits for it to end: its wait status, or nothing when it could not
// be started. For short helpers whose answer is needed before going on (a probe, a stop request).
std::optional<int> spawn_and_wait(const std::vector<std::string>& args, const SpawnOptions& options);

}  // namespace zivek
