/*
 * Maps the program's thread priority levels onto Windows thread priorities and applies them either
 * to a thread found by its id or to the calling thread.
 */
#include "platform/thread_priority.h"

#include <windows.h>

namespace vorn::platform {
namespace {

int WindowsPriority(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::kIdle:
      return THREAD_PRIORITY_IDLE;
    case ThreadPriority::kLowest:
      return THREAD_PRIORITY_LOWEST;
    case ThreadPriority::kLower:
      return THREAD_PRIORITY_BELOW_NORMAL;
    case ThreadPriority::kNormal:
      return THREAD_PRIORITY_NORMAL;
    case ThreadPriority::kHigher:
      return THREAD_PRIORITY_ABOVE_NORMAL;
    case ThreadPriority::kHighest:
      return THREAD_PRIORITY_HIGHEST;
    case ThreadPriority::kTimeCritical:
      return THREAD_PRIORITY_TIME_CRITICAL;
  }
  // Reached only for a value that is not one of the enum's listed members.
  return THREAD_PRIORITY_NORMAL;
}

}  // namespace

// Widens the 32-bit Windows id to the id type that SetThreadPriorityOf takes.
uint64_t CurrentThreadId() { return GetCurrentThreadId(); }

bool SetThreadPriorityOf(uint64_t thread_id, ThreadPriority priority) {
  // THREAD_SET_INFORMATION rather than the limited right: Windows takes
  // either, Wine 8 only the full one (a thread of this process grants it).
  HANDLE thread = OpenThread(THREAD_SET_INFORMATION, FALSE, static_cast<DWORD>(thread_id));
  if (thread == nullptr) return false;
  // The handle is closed whether or not the priority change succeeds.
  const bool ok = SetThreadPriority(thread, WindowsPriority(priority)) != 0;
  CloseHandle(thread);
  return ok;
}

void LowerCurrentThreadForBackgroundWork() {
  // The pseudo-handle from GetCurrentThread needs no closing, and a failure here is ignored.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST);
}

}  // namespace vorn::platform
