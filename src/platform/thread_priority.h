#pragma once

#include <cstdint>

namespace vorn::platform {

// The seven thread priorities of the Windows scheduler, in rising order. On
// Linux each maps to a nice value (19, 10, 5, 0, -5, -10, -20).
enum class ThreadPriority { kIdle, kLowest, kLower, kNormal, kHigher, kHighest, kTimeCritical };

// The system's id of the calling thread; never 0.
uint64_t CurrentThreadId();

// Sets the priority of a thread of this process by its id. Raising it needs a
// privilege the process may lack: then the thread keeps its priority and the
// call returns false.
bool SetThreadPriorityOf(uint64_t thread_id, ThreadPriority priority);

// For background work on the calling thread: a lower CPU priority and, where
// the system has one, the lowest best-effort I/O priority (not an idle class,
// which could starve the work).
void LowerCurrentThreadForBackgroundWork();

}  // namespace vorn::platform
