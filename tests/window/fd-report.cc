// Test stand-in for a program started by the one under test: writes, as one JSON object, its arguments
// and every descriptor it was started with (number and what it refers to) to the file named by
// $ZIVEK_FD_REPORT, then ends. The report appears whole (written beside it, then renamed).
#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "json_string.h"

namespace {

}  // namespace

int main(int argc, char** argv) {
  const char* report = std::getenv("ZIVEK_FD_REPORT");
  if (!report) return 2;
  // Read before anything else is opened; the listing's own descriptor is left out.
  std::string fds;
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return 3;
  const int own = dirfd(dir);
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9' || std::atoi(e->d_name) == own) continue;
    char target[PATH_MAX] = {};
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (!fds.empty()) fds += ",";
    fds += std::string("[") + e->d_name + "," + json_string(n > 0 ? std::string(target, n) : "") + "]";
  }
  closedir(dir);
  std::string args;
  for (int i = 0; i < argc; ++i) args += (i ? "," : "") + json_string(argv[i]);

  const std::string part = std::string(report) + ".part";
  std::FILE* out = std::fopen(part.c_str(), "we");
  if (!out) return 4;
  std::fprintf(out, "{\"argv\":[%s],\"fds\":[%s]}\n", args.c_str(), fds.c_str());
  if (std::fclose(out) != 0) return 5;
  return std::rename(part.c_str(), report) == 0 ? 0 : 6;
}
