#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace vorn::platform {

// Tells the service manager about a state change, in systemd's words:
// "READY=1" (running), "STOPPING=1" (stop pending), "STATUS=paused",
// "STATUS=running". Linux: sd_notify when the process runs under systemd
// (NOTIFY_SOCKET set), otherwise nothing. Windows: SetServiceStatus once
// ConnectServiceManager has connected, otherwise nothing.
void NotifyServiceManager(const std::string& state);

// Connects the process to the service manager as the service service_name
// and delivers its control codes (1 stop, 2 pause, 3 continue, 5 shutdown)
// to on_control, on a thread of its own, until the process exits. Returns
// once the manager has started the service. Linux: always connects and
// delivers nothing (systemd stops with SIGTERM: see StopSignalWatcher). Windows: a thread hands the service
// table to StartServiceCtrlDispatcherW; the service's entry registers the
// handler (RegisterServiceCtrlHandlerExW) and reports start pending. When
// the dispatcher cannot connect (the program was not started by the service
// control manager), returns false with the system's text in error_text.
bool ConnectServiceManager(const std::string& service_name,
                           std::function<void(uint32_t)> on_control, std::string& error_text);

// Reports the end of the service with the process's exit code. Windows: the
// state stopped, a non-zero code as the service-specific exit code (the
// abnormal stop), after which the dispatcher returns. Linux: nothing (the
// process's exit status tells systemd).
void ReportServiceStopped(int exit_code);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// later (Linux). Call first thing in main, before any thread exists.
void BlockStopSignals();

// Calls on_signal each time the user asks the program to stop, until Stop.
// Linux: a thread waits for SIGINT or SIGTERM and passes the signal number;
// the signals must be blocked in every thread (BlockStopSignals), and one
// that comes after Stop stays pending and is dropped at exit. Windows: a
// console handler passes SIGINT's number for Ctrl-C, Ctrl-Break or the
// console closing (no thread of ours). One watcher at a time.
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
