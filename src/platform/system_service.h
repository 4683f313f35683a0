#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace vorn::platform {

// Tells systemd about a state change ("READY=1", "STOPPING=1") when the
// process runs under it (NOTIFY_SOCKET set); otherwise does nothing.
void NotifyServiceManager(const std::string& state);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// later. Call first thing in main, before any thread exists.
void BlockStopSignals();

// A thread that waits for SIGINT or SIGTERM and calls on_signal with the
// signal number each time one arrives, until Stop. The signals must be
// blocked in every thread (BlockStopSignals); one that comes after Stop stays
// pending and is dropped at exit.
class StopSignalWatcher {
 public:
  explicit StopSignalWatcher(std::function<void(int)> on_signal);
  // Stops.
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  // Wakes the thread and joins it; on_signal is not called after this
  // returns. Not to be called from on_signal.
  void Stop();

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The executable's file name with its extension, without folder.
std::string ExecutableFileName();

}  // namespace vorn::platform
