/*
 * Maps thread priorities to Linux nice values set per kernel thread id, and lowers a thread's CPU
 * and I/O priority for background work.
 */
#include "platform/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn::platform {
namespace {

int NiceValue(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kIdle:
      return 19;
    case ThreadPriority::kLowest:
      return 10;
    case ThreadPriority::kLower:
      return 5;
    case ThreadPriority::kNormal:
      return 0;
    case ThreadPriority::kHigher:
      return -5;
    case ThreadPriority::kHighest:
      return -10;
    case ThreadPriority::kTimeCritical:
      return -20;
  }
  // Reached only for a value outside the enum's cases.
  return 0;
}

}  // namespace

// The kernel thread id, which setpriority accepts where a pthread_t would not do.
uint64_t CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

bool SetThreadPriorityOf(uint64_t thread_id, ThreadPriority priority) {
  // On Linux a thread id here affects that thread alone; negative values need privilege, and a
  // refusal returns false.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(thread_id), NiceValue(priority)) == 0;
}

void LowerCurrentThreadForBackgroundWork() {
  const auto tid = static_cast<id_t>(CurrentThreadId());
  ::setpriority(PRIO_PROCESS, tid, 10);
  constexpr int kIoprioWhoProcess = 1, kIoprioClassBestEffort = 2, kIoprioClassShift = 13;
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, static_cast<int>(tid),
            (kIoprioClassBestEffort << kIoprioClassShift) | 7);
}

}  // namespace vorn::platform
