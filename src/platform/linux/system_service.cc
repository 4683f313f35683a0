#include "platform/system_service.h"

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <climits>
#include <thread>

namespace vorn::platform {

void NotifyServiceManager(const std::string& state) { sd_notify(0, state.c_str()); }

bool ConnectServiceManager(const std::string& /*service_name*/,
                           std::function<void(uint32_t)> on_control, std::string& /*error_text*/) {
  WatchStopSignals([on_control = std::move(on_control)](int) { on_control(1); });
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

void WatchStopSignals(std::function<void(int)> on_signal) {
  std::thread([on_signal = std::move(on_signal)] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) == 0) on_signal(sig);
    }
  }).detach();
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
