#include "platform/system_service.h"

#include <pthread.h>
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <climits>
#include <thread>

namespace vorn::platform {

void NotifyServiceManager(const std::string& state) { sd_notify(0, state.c_str()); }

// systemd has no control channel: its stop is SIGTERM, which the host's
// StopSignalWatcher turns into the stop control.
bool ConnectServiceManager(const std::string& /*service_name*/,
                           std::function<void(uint32_t)> /*on_control*/,
                           std::string& /*error_text*/) {
  return true;
}

void ReportServiceStopped(int /*exit_code*/) {}

void BlockStopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWatcher::StopSignalWatcher(std::function<void(int)> on_signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The thread starts with both signals blocked whatever the caller's mask,
  // so that Stop's signal can only end its wait, never the process.
  sigset_t caller;
  pthread_sigmask(SIG_BLOCK, &set, &caller);
  thread_ = std::thread([this, set, on_signal = std::move(on_signal)] {
    for (;;) {
      int sig = 0;
      // sigwait fails only for a set it cannot wait on: nothing to watch.
      if (sigwait(&set, &sig) != 0 || stopping_) return;
      on_signal(sig);
    }
  });
  pthread_sigmask(SIG_SETMASK, &caller, nullptr);
}

StopSignalWatcher::~StopSignalWatcher() { Stop(); }

void StopSignalWatcher::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  // Directed at the watcher alone: it takes this signal in its wait, sees
  // stopping_ and ends.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

std::string ExecutableFileName() {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "vorn-recorder";
  std::string path(buf, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace vorn::platform
