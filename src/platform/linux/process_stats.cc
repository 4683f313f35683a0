#include "platform/process_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace vorn::platform {
namespace {

// The boot time in Unix seconds ("btime" of /proc/stat); 0 when unknown.
int64_t BootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      int64_t value = 0;
      in >> value;
      return value;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// Entries of /proc/self/fd, less the descriptor that reads it.
int64_t OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  int64_t n = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n > 0 ? n - 1 : 0;
}

}  // namespace

bool ReadProcessStats(ProcessStats& stats) {
  std::ifstream in("/proc/self/stat");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: the fields that follow
  // are counted from its closing parenthesis (field 3 is the state).
  const auto close = text.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  uint64_t utime = 0, stime = 0, starttime = 0;
  int64_t rss_pages = 0;
  for (int number = 3; fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
    if (number == 22) starttime = std::stoull(field);
    if (number == 24) {
      rss_pages = std::stoll(field);
      break;
    }
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  const long page = sysconf(_SC_PAGESIZE);
  if (ticks <= 0 || page <= 0) return false;
  static const int64_t boot = BootTime();
  stats.cpu_seconds = static_cast<double>(utime + stime) / static_cast<double>(ticks);
  stats.resident_bytes = rss_pages * page;
  stats.open_fds = OpenFds();
  stats.start_time_seconds =
      static_cast<double>(boot) + static_cast<double>(starttime) / static_cast<double>(ticks);
  return true;
}

}  // namespace vorn::platform
