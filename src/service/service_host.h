#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/thread_queue.h"

namespace vorn {

// Service control codes, as the service control manager sends them.
enum ServiceControl : uint32_t {
  kControlStop = 1,
  kControlPause = 2,
  kControlContinue = 3,
  kControlShutdown = 5,
};

// What the hosts need of the service object.
class TService {
 public:
  virtual ~TService() = default;
  virtual void ServiceStart(bool& Started) = 0;
  virtual void ServiceStop(bool& Stopped) = 0;
  // The service name, the source of the host's own entries.
  virtual std::string ServiceName() const = 0;
};

// The process exit code: 0, or 1 after the abnormal stop.
std::atomic<int>& ProcessExitCode();

// Writes one entry with the service name as source ("Service failed on ...").
void LogMessage(const TService& service, const std::string& text, int type);

// Service mode: the process runs under the service manager (in the
// foreground under systemd, or under the Windows service control manager).
// Once the manager starts the service, the service thread runs the start
// handler, reports running, and waits for control codes (Linux: SIGTERM and
// SIGINT are the stop control). Returns the exit code once the service thread
// has ended and the main loop has quit, after reporting the stop; 1 at once
// when the manager cannot be reached.
int RunServiceMode(TService& service);

// Service mode after the abnormal stop at creation (a port or the libraries
// failed): the service manager learns of the failed start, on Windows as the
// stopped state with the exit code as the service-specific code (Linux: the
// process's exit status alone). Returns the exit code.
int EndFailedStart(TService& service);

class TDebugServiceThread;

// Debug mode: the same service in-process, without the service manager.
// Ctrl-C (SIGINT) or SIGTERM posts the quit message to the main thread.
class TDebugServiceApplication {
 public:
  explicit TDebugServiceApplication(TService& service);
  ~TDebugServiceApplication();
  int Run();
  void TerminateThreads(bool all);

 private:
  TService& service_;
  std::unique_ptr<TDebugServiceThread> thread_;
};

// The debug runner's service thread: start handler, then waits for messages
// until the quit message, then the stop handler.
class TDebugServiceThread {
 public:
  explicit TDebugServiceThread(TService& AService);
  ~TDebugServiceThread();
  void Start();
  void PostQuit() { queue_.Post(platform::ThreadQueue::kQuit); }
  void WaitFor();

 private:
  void Execute();
  void ProcessRequests(bool WaitForMessage);

  TService& fService;
  platform::ThreadQueue queue_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};

}  // namespace vorn
