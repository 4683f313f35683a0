#include "service/service_host.h"

#include <csignal>
#include <exception>
#include <memory>

#include "common/log_event.h"
#include "common/redact.h"
#include "platform/event_log.h"
#include "platform/main_loop.h"
#include "platform/system_service.h"

namespace vorn {

std::atomic<int>& ProcessExitCode() {
  static std::atomic<int> code{0};
  return code;
}

void LogMessage(const TService& service, const std::string& text, int type) {
  platform::WriteEvent(service.ServiceName(), type, RedactSecrets(text));
}

namespace {

// Errors that escape a handler on the main loop are written with the
// executable's file name as source, and the loop goes on.
void RouteMainLoopErrors() {
  platform::MainLoop::Instance().SetErrorHandler([](const std::exception& e) {
    platform::WriteEvent(platform::ExecutableFileName(), kEventError, RedactSecrets(e.what()));
  });
}

}  // namespace

int RunServiceMode(TService& service) {
  RouteMainLoopErrors();
  auto& loop = platform::MainLoop::Instance();
  // The service manager's link may outlive this function (on Windows its
  // dispatcher returns only once the stopped state is reported), so its
  // callback holds the queue.
  auto shared_controls = std::make_shared<platform::ThreadQueue>();
  platform::ThreadQueue& controls = *shared_controls;
  // Linux: SIGTERM and SIGINT; Windows: the console's Ctrl-C when there is one.
  platform::StopSignalWatcher watcher([&controls](int) { controls.Post(kControlStop); });
  std::string error;
  if (!platform::ConnectServiceManager(
          service.ServiceName(), [shared_controls](uint32_t code) { shared_controls->Post(code); },
          error)) {
    // Started as a plain program: the system's text, with the executable's
    // file name as source, and the process ends with a failure.
    platform::WriteEvent(platform::ExecutableFileName(), kEventError, error);
    return 1;
  }

  std::thread service_thread([&] {
    try {
      bool started = true;
      service.ServiceStart(started);
      if (started) {
        platform::NotifyServiceManager("READY=1");
        for (bool running = true; running;) {
          switch (controls.Wait()) {
            case kControlStop: {
              platform::NotifyServiceManager("STOPPING=1");
              bool stopped = true;
              service.ServiceStop(stopped);
              running = !stopped;
              break;
            }
            case kControlPause:
              platform::NotifyServiceManager("STATUS=paused");
              break;
            case kControlContinue:
              platform::NotifyServiceManager("STATUS=running");
              break;
            case kControlShutdown:
            case platform::ThreadQueue::kQuit:
              platform::NotifyServiceManager("STOPPING=1");
              running = false;
              break;
            default:
              break;
          }
        }
      }
    } catch (const std::exception& e) {
      LogMessage(service, std::string("Service failed on execute: ") + e.what(), kEventError);
    }
    // The service thread has ended: the dispatcher returns and the main
    // thread's loop is told to quit.
    loop.Quit();
  });

  loop.Run();
  service_thread.join();
  // Last of the host's threads. A stop signal from here on (a second
  // SIGTERM) stays pending: the process is ending anyway.
  watcher.Stop();
  platform::ReportServiceStopped(ProcessExitCode());
  return ProcessExitCode();
}

int EndFailedStart(TService& service) {
  std::string error;
  if (platform::ConnectServiceManager(
          service.ServiceName(), [](uint32_t) {}, error)) {
    platform::ReportServiceStopped(ProcessExitCode());
  }
  return ProcessExitCode();
}

TDebugServiceThread::TDebugServiceThread(TService& AService) : fService(AService) {}

TDebugServiceThread::~TDebugServiceThread() {
  if (thread_.joinable()) {
    PostQuit();
    thread_.join();
  }
}

void TDebugServiceThread::Start() {
  thread_ = std::thread([this] { Execute(); });
}

void TDebugServiceThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TDebugServiceThread::Execute() {
  try {
    bool Started = true;
    fService.ServiceStart(Started);
    if (Started) {
      try {
        ProcessRequests(true);
        ProcessRequests(false);
      } catch (const std::exception& e) {
        LogMessage(fService, std::string("Service failed on execute: ") + e.what(), kEventError);
      }
    } else {
      platform::MainLoop::Instance().Quit();
      terminated_ = false;
      ProcessRequests(true);
    }
  } catch (const std::exception& e) {
    LogMessage(fService, std::string("Service failed on start: ") + e.what(), kEventError);
    platform::MainLoop::Instance().Quit();
  }
}

void TDebugServiceThread::ProcessRequests(bool WaitForMessage) {
  for (;;) {
    if (WaitForMessage && terminated_) return;
    std::optional<uint32_t> msg;
    if (WaitForMessage) {
      const uint32_t code = queue_.Wait();
      if (code != platform::ThreadQueue::kQuit) msg = code;
    } else {
      msg = queue_.TryTake();
      if (msg == platform::ThreadQueue::kQuit) msg.reset();
    }
    if (msg) continue;  // no control codes reach a debug service: nothing to dispatch
    if (!WaitForMessage) return;
    bool Stopped = true;
    fService.ServiceStop(Stopped);
    if (Stopped) {
      terminated_ = true;
      return;
    }
  }
}

TDebugServiceApplication::TDebugServiceApplication(TService& service) : service_(service) {}

TDebugServiceApplication::~TDebugServiceApplication() {
  try {
    TerminateThreads(true);
  } catch (...) {
    // Nothing sensible is left to report to at this point.
  }
}

int TDebugServiceApplication::Run() {
  RouteMainLoopErrors();
  platform::SetEventEchoToStderr(true);
  auto& loop = platform::MainLoop::Instance();
  platform::StopSignalWatcher watcher([&loop](int) { loop.Quit(); });
  thread_ = std::make_unique<TDebugServiceThread>(service_);
  thread_->Start();
  loop.Run();
  TerminateThreads(true);
  watcher.Stop();
  return ProcessExitCode();
}

void TDebugServiceApplication::TerminateThreads(bool /*all*/) {
  if (!thread_) return;
  thread_->PostQuit();
  thread_->WaitFor();
  thread_.reset();
}

}  // namespace vorn
