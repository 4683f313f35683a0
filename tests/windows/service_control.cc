// Sends a control code to an installed service through the service control
// manager and prints the state the service reports in answer, as "sc pause"
// and "sc continue" do (Wine's sc has neither).
//   service-control pause|continue|interrogate SERVICE_NAME
// Exit code 0 when the manager took the control, 1 otherwise (the system's
// error on standard error).

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

int Fail(const char* what) {
  std::fprintf(stderr, "%s failed: %lu\n", what, GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: service-control pause|continue|interrogate SERVICE_NAME\n");
    return 2;
  }
  const std::string verb = argv[1];
  DWORD control = 0;
  if (verb == "pause") {
    control = SERVICE_CONTROL_PAUSE;
  } else if (verb == "continue") {
    control = SERVICE_CONTROL_CONTINUE;
  } else if (verb == "interrogate") {
    control = SERVICE_CONTROL_INTERROGATE;
  } else {
    std::fprintf(stderr, "unknown control: %s\n", argv[1]);
    return 2;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return Fail("OpenSCManager");
  SC_HANDLE service = OpenServiceA(
      manager, argv[2], SERVICE_PAUSE_CONTINUE | SERVICE_INTERROGATE | SERVICE_QUERY_STATUS);
  if (service == nullptr) {
    const int code = Fail("OpenService");
    CloseServiceHandle(manager);
    return code;
  }
  SERVICE_STATUS status{};
  const bool ok = ControlService(service, control, &status) != 0;
  const int code = ok ? 0 : Fail("ControlService");
  if (ok) std::printf("%s\n", StateName(status.dwCurrentState));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return code;
}
