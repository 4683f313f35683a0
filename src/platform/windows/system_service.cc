#include "platform/system_service.h"

#include <windows.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/file_system.h"
#include "platform/windows/wide_text.h"

namespace vorn::platform {
namespace {

// The one service of this process and its link to the service control
// manager.
struct ServiceLink {
  std::wstring name;
  std::function<void(uint32_t)> on_control;
  SERVICE_STATUS_HANDLE handle = nullptr;
  SERVICE_STATUS status{};
  std::mutex mutex;
  std::condition_variable changed;
  enum class Phase { kWaiting, kEntered, kFailed } phase = Phase::kWaiting;
  DWORD error = 0;
  bool stopped = false;
};

ServiceLink* g_link = nullptr;

// Only under the link's mutex.
void SetStatusLocked(ServiceLink& link, DWORD state) {
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                       state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
  link.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  link.status.dwCurrentState = state;
  link.status.dwControlsAccepted =
      state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || state == SERVICE_STOPPED
          ? 0
          : SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
  // Pending states (start, stop, pause, continue): the manager and a waiting
  // controller (net pause) expect the next report within this time, and a
  // growing check point.
  link.status.dwWaitHint = pending ? 30000 : 0;
  link.status.dwCheckPoint = pending ? link.status.dwCheckPoint + 1 : 0;
  if (link.handle != nullptr) SetServiceStatus(link.handle, &link.status);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
  uint32_t code = 0;
  switch (control) {
    case SERVICE_CONTROL_STOP:
      code = 1;
      break;
    case SERVICE_CONTROL_PAUSE:
      code = 2;
      break;
    case SERVICE_CONTROL_CONTINUE:
      code = 3;
      break;
    case SERVICE_CONTROL_SHUTDOWN:
      code = 5;
      break;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
  {
    // Pause and continue are reported pending at once, as the manager
    // expects; the service thread reports the state reached.
    std::lock_guard lock(g_link->mutex);
    if (code == 2) SetStatusLocked(*g_link, SERVICE_PAUSE_PENDING);
    if (code == 3) SetStatusLocked(*g_link, SERVICE_CONTINUE_PENDING);
    if (code == 1 || code == 5) SetStatusLocked(*g_link, SERVICE_STOP_PENDING);
  }
  g_link->on_control(code);
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD /*argc*/, wchar_t** /*argv*/) {
  ServiceLink& link = *g_link;
  std::unique_lock lock(link.mutex);
  link.handle = RegisterServiceCtrlHandlerExW(link.name.c_str(), ControlHandler, nullptr);
  if (link.handle == nullptr) {
    link.error = GetLastError();
    link.phase = ServiceLink::Phase::kFailed;
    link.changed.notify_all();
    return;
  }
  SetStatusLocked(link, SERVICE_START_PENDING);
  link.phase = ServiceLink::Phase::kEntered;
  link.changed.notify_all();
  // The service runs on the process's own threads; ReportServiceStopped
  // reports its end, and the dispatcher then returns.
  link.changed.wait(lock, [&] { return link.stopped; });
}

// The running StopSignalWatcher's callback; the console handler runs on a
// thread the system makes, so it is reached under the mutex.
std::mutex g_console_mutex;
std::function<void(int)> g_console_stop;

BOOL WINAPI ConsoleHandler(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT: {
      std::lock_guard lock(g_console_mutex);
      if (!g_console_stop) return FALSE;
      g_console_stop(SIGINT);
    }
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void NotifyServiceManager(const std::string& state) {
  if (g_link == nullptr) return;
  std::lock_guard lock(g_link->mutex);
  if (g_link->handle == nullptr) return;
  if (state == "READY=1" || state == "STATUS=running") {
    SetStatusLocked(*g_link, SERVICE_RUNNING);
  } else if (state == "STOPPING=1") {
    SetStatusLocked(*g_link, SERVICE_STOP_PENDING);
  } else if (state == "STATUS=paused") {
    SetStatusLocked(*g_link, SERVICE_PAUSED);
  }
}

bool ConnectServiceManager(const std::string& service_name,
                           std::function<void(uint32_t)> on_control, std::string& error_text) {
  g_link = new ServiceLink;  // lives until the process exits
  g_link->name = Utf8ToWide(service_name);
  g_link->on_control = std::move(on_control);
  // StartServiceCtrlDispatcherW returns only when the service has stopped;
  // it gets a thread of its own, and the main thread runs the main loop.
  std::thread([] {
    SERVICE_TABLE_ENTRYW table[] = {{g_link->name.data(), ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
      std::lock_guard lock(g_link->mutex);
      if (g_link->phase == ServiceLink::Phase::kWaiting) {
        g_link->error = GetLastError();
        g_link->phase = ServiceLink::Phase::kFailed;
        g_link->changed.notify_all();
      }
    }
  }).detach();
  std::unique_lock lock(g_link->mutex);
  g_link->changed.wait(lock, [] { return g_link->phase != ServiceLink::Phase::kWaiting; });
  if (g_link->phase == ServiceLink::Phase::kEntered) return true;
  error_text = std::error_code(static_cast<int>(g_link->error), std::system_category()).message();
  return false;
}

void ReportServiceStopped(int exit_code) {
  if (g_link == nullptr) return;
  std::lock_guard lock(g_link->mutex);
  if (exit_code != 0) {
    // The abnormal stop: the manager shows the service-specific code.
    g_link->status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    g_link->status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_code);
  }
  SetStatusLocked(*g_link, SERVICE_STOPPED);
  g_link->stopped = true;
  g_link->changed.notify_all();
}

// Windows has no signals to block: the console's events come through
// StopSignalWatcher's console handler.
void BlockStopSignals() {}

StopSignalWatcher::StopSignalWatcher(std::function<void(int)> on_signal) {
  {
    std::lock_guard lock(g_console_mutex);
    g_console_stop = std::move(on_signal);
  }
  SetConsoleCtrlHandler(ConsoleHandler, TRUE);
}

StopSignalWatcher::~StopSignalWatcher() { Stop(); }

void StopSignalWatcher::Stop() {
  if (stopping_.exchange(true)) return;
  SetConsoleCtrlHandler(ConsoleHandler, FALSE);
  std::lock_guard lock(g_console_mutex);
  g_console_stop = nullptr;
}

std::string ExecutableFileName() {
  const std::string path = OwnExecutablePath();
  if (path.empty()) return "vorn-recorder.exe";
  return path.substr(path.find_last_of(kFileNameDelimiters) + 1);
}

}  // namespace vorn::platform
