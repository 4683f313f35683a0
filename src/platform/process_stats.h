#pragma once

#include <cstdint>

namespace vorn::platform {

// This process as /proc/self shows it.
struct ProcessStats {
  double cpu_seconds = 0;  // user + system
  int64_t resident_bytes = 0;
  int64_t open_fds = 0;
  double start_time_seconds = 0;  // Unix time
};

// False when /proc cannot be read (then `stats` is left as it was).
bool ReadProcessStats(ProcessStats& stats);

}  // namespace vorn::platform
