/*
 * Fills ProcessStats for the current process with its CPU time, working set, kernel handle count
 * and start time. It returns false and leaves stats unchanged when any of the three queries fails.
 */
#include "platform/process_stats.h"

#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

namespace vorn::platform {
namespace {

int64_t Ticks(const FILETIME& t) {
  return (static_cast<int64_t>(t.dwHighDateTime) << 32) | static_cast<int64_t>(t.dwLowDateTime);
}

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;

}  // namespace

bool ReadProcessStats(ProcessStats& stats) {
  HANDLE self = GetCurrentProcess();
  FILETIME created, exited, kernel, user;
  PROCESS_MEMORY_COUNTERS memory{};
  DWORD handles = 0;
  if (!GetProcessTimes(self, &created, &exited, &kernel, &user) ||
      !GetProcessMemoryInfo(self, &memory, sizeof(memory)) ||
      !GetProcessHandleCount(self, &handles)) {
    return false;
  }
  // Kernel plus user time counts 100-nanosecond ticks, so 25,000,000 ticks give 2.5 seconds.
  stats.cpu_seconds = static_cast<double>(Ticks(kernel) + Ticks(user)) / 1e7;
  stats.resident_bytes = static_cast<int64_t>(memory.WorkingSetSize);
  // Every kernel handle, as Linux counts every descriptor.
  stats.open_fds = handles;
  // The creation time is moved from the 1601 epoch to seconds since 1970.
  stats.start_time_seconds = static_cast<double>(Ticks(created) - kUnixEpochTicks) / 1e7;
  return true;
}

}  // namespace vorn::platform
