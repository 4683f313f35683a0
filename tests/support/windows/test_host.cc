// The test helpers of support/test_host.h on Windows: Winsock and
// CreateProcessW. Under Wine the helper programs (ffmpeg, ffprobe) are the
// host's own, found through WINEPATH; see RunProgram.

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come first.
#include <tlhelp32.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_host.h"

namespace vorn::test_support {
namespace {

SOCKET Sock(intptr_t handle) { return static_cast<SOCKET>(handle); }

// Winsock is started once for the whole test program.
void StartWinsock() {
  // The lambda runs once, on the first call, under the guard of a function-local static. A failed
  // start is remembered, so every later call throws again instead of retrying.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("WSAStartup failed");
}

// True only when WSAPoll reports data readable before the limit runs out. A negative limit is
// clamped to 0, so the poll returns at once; otherwise WSAPoll would read it as a wait without
// end. A poll error returns -1, which also reads as false.
bool WaitReadable(SOCKET s, std::chrono::milliseconds limit) {
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  return WSAPoll(&p, 1, static_cast<INT>(std::max<int64_t>(0, limit.count()))) > 0;
}

// Both fields are in network byte order. Port 0 lets bind pick a free port, which is how BindUdp
// uses it.
sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Two passes: the first call, with no buffer, gives the length n, and the second fills exactly n
// wide characters. Empty text returns at once, since a zero length is not valid input to
// MultiByteToWideChar.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument quoted as CommandLineToArgvW and the C runtime read it back.
std::string Quote(const std::string& arg) {
  // An argument with no space, tab, newline, vertical tab or quote passes bare. An empty one still
  // gets quotes, so it stays an argument.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  // Backslashes are only counted until the next character shows whether they stand before a quote.
  size_t backslashes = 0;
  for (const char ch : arg) {
    if (ch == '\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, each pending backslash is doubled and one more escapes the quote. For x\"y,
    // one backslash becomes three before the quote. Before any other character the backslashes are
    // copied unchanged.
    out.append(ch == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += ch;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

// The program is quoted like any argument, so a path with spaces stays one token. With a null
// application name, CreateProcessW takes the program from that first token.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line = Quote(program);
  for (const std::string& a : args) line += " " + Quote(a);
  return line;
}

// A pipe whose read end stays here and whose write end the child inherits.
bool MakePipe(HANDLE* read, HANDLE* write) {
  // TRUE makes both ends inheritable. The read end is then made non-inheritable, so the child
  // holds only the write end, and the read end reaches end of file once every write end is closed.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  if (!CreatePipe(read, write, &sa, 0)) return false;
  SetHandleInformation(*read, HANDLE_FLAG_INHERIT, 0);
  return true;
}

// Starts a program with its standard handles on the given write ends.
bool Start(const std::string& command_line, HANDLE out, HANDLE err, PROCESS_INFORMATION* pi) {
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  // Standard input is this process's own. Output and error may be the same pipe end, as RunProgram
  // passes them with merge_stderr.
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  // CreateProcessW may write into its command-line buffer, so it gets a modifiable wstring.
  std::wstring line = Wide(command_line);
  // Inheritance TRUE is what carries the pipe ends into the child. CREATE_NO_WINDOW keeps a
  // console program from opening a window.
  return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, pi) != 0;
}

// Reads what the pipe holds now, or waits up to limit for something.
bool ReadSome(HANDLE pipe, std::string* into, std::chrono::milliseconds limit) {
  // PeekNamedPipe reports waiting bytes without blocking, so the loop polls every 5 ms instead of
  // blocking in ReadFile past the limit. At most 4096 bytes are read per call. A broken pipe,
  // which happens once the child's ends are closed, and a timeout both return false.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      char buffer[4096];
      DWORD n = 0;
      if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof(buffer)), &n, nullptr) ||
          n == 0) {
        return false;
      }
      into->append(buffer, n);
      return true;
    }
    // The time is checked only after a peek, so a limit of 0 still looks once.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// Wine's own export, present only under Wine.
bool UnderWine() {
  // The lookup runs once and its answer is kept for the life of the process.
  static const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

TestSocket TestSocket::ConnectTcp(const std::string& host, uint16_t port, int rcvbuf) {
  StartWinsock();
  const bool v6 = host.find(':') != std::string::npos;
  TestSocket s(static_cast<intptr_t>(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0)));
  if (Sock(s.handle_) == INVALID_SOCKET) {
    // handle_ gets -1, the value Close treats as closed, before the exception unwinds s.
    s.handle_ = -1;
    throw std::runtime_error("socket failed");
  }
  // The buffer size is set before connecting. Its result is not checked, so a refused size leaves
  // the system's default.
  if (rcvbuf > 0) {
    ::setsockopt(Sock(s.handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf),
                 sizeof(rcvbuf));
  }
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    rc = ::connect(Sock(s.handle_), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    rc = ::connect(Sock(s.handle_), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  // On this throw, s is destroyed during unwinding and closes its socket.
  if (rc != 0) throw std::runtime_error("connect failed");
  return s;
}

TestSocket TestSocket::BindUdp(int rcvbuf) {
  StartWinsock();
  TestSocket s(static_cast<intptr_t>(::socket(AF_INET, SOCK_DGRAM, 0)));
  if (Sock(s.handle_) == INVALID_SOCKET) {
    s.handle_ = -1;
    throw std::runtime_error("socket failed");
  }
  if (rcvbuf > 0) {
    ::setsockopt(Sock(s.handle_), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf),
                 sizeof(rcvbuf));
  }
  // Port 0 lets the system choose the port, which LocalPort reads back.
  sockaddr_in a = Loopback(0);
  if (::bind(Sock(s.handle_), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    throw std::runtime_error("bind failed");
  }
  return s;
}

// The moved-from object gets -1, so only one of the two closes the socket.
TestSocket::TestSocket(TestSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
  // The self check keeps a self-move from closing the socket it would then go on holding.
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

TestSocket::~TestSocket() { Close(); }

void TestSocket::Close() {
  // A second Close does nothing, since handle_ is already -1.
  if (handle_ != -1) ::closesocket(Sock(handle_));
  handle_ = -1;
}

bool TestSocket::IsOpen() const { return handle_ != -1; }

// Returns 0 when getsockname fails, as on a closed socket. sockaddr_storage fits both families,
// and the port is read through the structure matching ss_family.
uint16_t TestSocket::LocalPort() const {
  sockaddr_storage a{};
  int len = sizeof(a);
  if (::getsockname(Sock(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

bool TestSocket::SendAll(std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    // send takes an int length, so data goes in chunks of at most 1 MiB; 3 MiB needs at least
    // three calls. A partial send only advances off.
    const int chunk = static_cast<int>(std::min<size_t>(data.size() - off, 1 << 20));
    const int n = ::send(Sock(handle_), data.data() + off, chunk, 0);
    // 0 or SOCKET_ERROR means the connection broke; bytes already sent stay sent.
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool TestSocket::SendTo(uint16_t port, std::string_view datagram) {
  // True only when the whole datagram went out in one sendto.
  const sockaddr_in to = Loopback(port);
  return ::sendto(Sock(handle_), datagram.data(), static_cast<int>(datagram.size()), 0,
                  reinterpret_cast<const sockaddr*>(&to),
                  sizeof(to)) == static_cast<int>(datagram.size());
}

long TestSocket::Receive(char* buffer, size_t size, std::chrono::milliseconds timeout) {
  if (!WaitReadable(Sock(handle_), timeout)) return -1;
  // The size is capped at 1 GiB to fit recv's int length. On a UDP socket, a buffer smaller than
  // the datagram makes recv fail with WSAEMSGSIZE, so -1 comes back.
  const int n = ::recv(Sock(handle_), buffer, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
  if (n < 0) {
    // A reset by the peer ends the stream as a close does.
    return WSAGetLastError() == WSAECONNRESET ? 0 : -1;
  }
  return n;
}

// The temporary socket is destroyed at the end of this full expression, which releases the port
// before it is returned.
uint16_t FreeUdpPort() { return TestSocket::BindUdp().LocalPort(); }

// Kept behind a pointer so the header needs no Windows types. reaped records that Wait saw the
// process end, so the destructor leaves it alone. out_text holds output read beyond the last line
// returned.
struct ChildProcess::State {
  PROCESS_INFORMATION pi{};
  bool started = false;
  bool reaped = false;
  HANDLE out = nullptr;
  HANDLE err = nullptr;
  std::string out_text;
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : state_(new State) {
  HANDLE out_write = nullptr;
  HANDLE err_write = nullptr;
  // If a pipe cannot be made, started stays false. The read ends already made are closed by the
  // destructor through out and err.
  if (!MakePipe(&state_->out, &out_write)) return;
  if (!MakePipe(&state_->err, &err_write)) {
    CloseHandle(out_write);
    return;
  }
  state_->started = Start(CommandLine(program, args), out_write, err_write, &state_->pi);
  // The parent's copies of the write ends are closed whether or not the start worked. Without
  // this, the pipes would never report end of file after the child exits.
  CloseHandle(out_write);
  CloseHandle(err_write);
}

ChildProcess::~ChildProcess() {
  if (state_->started) {
    if (!state_->reaped) {
      // A process not yet seen ending by Wait is terminated with exit code 1. It is given up to 10
      // s to end before its handles are closed.
      TerminateProcess(state_->pi.hProcess, 1);
      WaitForSingleObject(state_->pi.hProcess, 10000);
    }
    CloseHandle(state_->pi.hThread);
    CloseHandle(state_->pi.hProcess);
  }
  if (state_->out) CloseHandle(state_->out);
  if (state_->err) CloseHandle(state_->err);
  delete state_;
}

bool ChildProcess::Started() const { return state_->started; }

// Complete lines are served from out_text first; only then is more read, with the time left. A
// partial line stays buffered for the next call. For example, buffered "ok\r\nne" returns "ok" and
// keeps "ne".
std::string ChildProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    const size_t nl = state_->out_text.find('\n');
    if (nl != std::string::npos) {
      std::string line = state_->out_text.substr(0, nl);
      state_->out_text.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // An empty line, a timeout and a closed pipe all return "".
    if (left.count() <= 0 || !ReadSome(state_->out, &state_->out_text, left)) return "";
  }
}

std::string ChildProcess::Stderr() {
  std::string text;
  // Each read waits up to 200 ms, so this returns 200 ms after the last chunk, or at once once the
  // pipe is broken. The loop body is empty because ReadSome appends to text itself.
  while (ReadSome(state_->err, &text, std::chrono::milliseconds(200))) {
  }
  return text;
}

bool ChildProcess::RequestStop() { return false; }

// Always false here: no console control event is sent to the child.
bool ChildProcess::Interrupt() { return false; }

// An ended process returns WAIT_OBJECT_0 at once, so Wait can be called again. An exit code of
// 0x80000000 or more reads as negative after the cast to int.
int ChildProcess::Wait(std::chrono::milliseconds limit) {
  if (!state_->started) return -1;
  if (WaitForSingleObject(state_->pi.hProcess, static_cast<DWORD>(limit.count())) !=
      WAIT_OBJECT_0) {
    return -1;
  }
  // reaped is set only after the process ended, so after a timed-out Wait the destructor still
  // terminates it.
  state_->reaped = true;
  DWORD code = 0;
  if (!GetExitCodeProcess(state_->pi.hProcess, &code)) return -1;
  return static_cast<int>(code);
}

// Under Wine a host program gets neither the pipes of STARTUPINFO nor a
// process handle that tells its end or exit status. The host's shell runs it
// with its output in a file and writes the status to another file last.
static std::string RunHostProgramUnderWine(const std::string& program,
                                           const std::vector<std::string>& args, int* exit_code,
                                           bool merge_stderr) {
  std::random_device random;
  std::error_code ec;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path(ec) / ("vorn_run_" + std::to_string(random()));
  if (ec || !std::filesystem::create_directory(dir, ec)) return {};
  const std::filesystem::path out = dir / "out";
  const std::filesystem::path status = dir / "status";
  // The script takes the two file paths as $1 and $2 and shifts them away, so "$@" is exactly
  // program and args, passed on without further shell parsing. "sh" fills $0. The status is
  // written to status.part and then renamed, so the status file appears only once it is complete.
  std::vector<std::string> sh_args = {
      "-c",
      std::string("out=$1; status=$2; shift 2; \"$@\" >\"$out\"") + (merge_stderr ? " 2>&1" : "") +
          "; echo $? >\"$status.part\"; mv \"$status.part\" \"$status\"",
      "sh",
      ProgramPath(out.string()),
      ProgramPath(status.string()),
      program};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  PROCESS_INFORMATION pi{};
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  if (!Start(CommandLine("/bin/sh", sh_args), in, GetStdHandle(STD_ERROR_HANDLE), &pi)) {
    std::filesystem::remove_all(dir, ec);
    return {};
  }
  // The handles are closed at once: the status file alone tells when the run ended.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  // Polls every 20 ms with no time limit; the loop ends only when the script has renamed the
  // status file.
  while (!std::filesystem::exists(status, ec)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::ifstream status_file(status);
  status_file >> *exit_code;
  std::ifstream out_file(out, std::ios::binary);
  std::ostringstream output;
  output << out_file.rdbuf();
  // Both files are closed before remove_all, since Windows will not delete a file that is still
  // open.
  out_file.close();
  status_file.close();
  std::filesystem::remove_all(dir, ec);
  return output.str();
}

std::string RunProgram(const std::string& program, const std::vector<std::string>& args,
                       int* exit_code, bool merge_stderr) {
  *exit_code = -1;
  // Under Wine the pipes would not reach a host program, so the run goes through the host's shell
  // instead.
  if (UnderWine()) return RunHostProgramUnderWine(program, args, exit_code, merge_stderr);
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  if (!MakePipe(&out_read, &out_write)) return {};
  PROCESS_INFORMATION pi{};
  const HANDLE err = merge_stderr ? out_write : GetStdHandle(STD_ERROR_HANDLE);
  const bool started = Start(CommandLine(program, args), out_write, err, &pi);
  // With the parent's write end closed, ReadFile fails once the child has exited and its copies of
  // the write end are gone, which ends the loop.
  CloseHandle(out_write);
  std::string output;
  if (started) {
    char buffer[4096];
    DWORD n = 0;
    // Output is drained before the wait. A child blocked on a full pipe would otherwise never end.
    while (ReadFile(out_read, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
      output.append(buffer, n);
    }
    // No time limit: a program that never ends blocks the test.
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(pi.hProcess, &code)) *exit_code = static_cast<int>(code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out_read);
  return output;
}

std::string ProgramPath(const std::string& path) {
  // Outside Wine a program sees the same paths as this process.
  if (!UnderWine()) return path;
  using UnixName = char*(CDECL*)(const wchar_t*);
  // Through void*: a FARPROC has no parameters to match.
  static const auto unix_name = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  // The function is looked up once; without it, the path comes back unchanged.
  if (unix_name == nullptr) return path;
  char* name = unix_name(Wide(path).c_str());
  if (name == nullptr) return path;
  std::string result(name);
  // The returned name is copied and then freed on the process heap.
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// A thread snapshot lists the threads of every process, so only entries owned by this process are
// counted. The result is -1 when no snapshot could be taken.
int ThreadCount() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // On success, size is set to the name's length without the terminating null, so it is used as
  // is.
  DWORD size = sizeof(name);
  return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

std::string AccountName() {
  char name[256] = {};
  DWORD size = sizeof(name);
  // GetUserNameA counts the terminating null in size, hence size - 1.
  return GetUserNameA(name, &size) && size > 0 ? std::string(name, size - 1) : std::string();
}

// Windows limits no file's size per process.
FileSizeLimit::FileSizeLimit(int64_t /*bytes*/) {}

// Nothing to put back, since the constructor changed nothing and active_ stays false.
void FileSizeLimit::Lift() {}

// Wine opens the host's files through drive Z:, devices among them.
std::string AlwaysFullFile() { return UnderWine() ? "Z:\\dev\\full" : ""; }

bool SetUndeletable(const std::string& path, bool on) {
  const std::wstring name = Wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  // Only the read-only bit changes; every other attribute is kept. When clearing it leaves no
  // attribute at all, FILE_ATTRIBUTE_NORMAL is passed instead of 0.
  const DWORD changed = on ? (attributes | FILE_ATTRIBUTE_READONLY)
                           : (attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  return SetFileAttributesW(name.c_str(), changed == 0 ? FILE_ATTRIBUTE_NORMAL : changed) != 0;
}

// The exit code of a process that KillThisProcess ended, as a signal's
// number above 128 reads in a shell.
constexpr UINT kKilledExitCode = 137;

void KillThisProcess() {
  TerminateProcess(GetCurrentProcess(), kKilledExitCode);
  ExitProcess(kKilledExitCode);  // never reached
}

bool KilledByKillThisProcess(int exit_status) {
  // The cast compares the status as unsigned, so only exactly 137 matches; a normal exit with 1
  // does not.
  return static_cast<UINT>(exit_status) == kKilledExitCode;
}

// Process group 0 sends the event to every process attached to this console, this one included.
bool InterruptThisProcess() { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; }

bool MakeSymbolicLink(const std::string& target, const std::string& link, bool folder) {
  std::string native = target;
  // Only the target's slashes are turned into backslashes, since the link stores its target as
  // written.
  std::replace(native.begin(), native.end(), '/', '\\');
  const std::wstring name = Wide(link);
  const DWORD flags =
      (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(name.c_str(), Wide(native).c_str(), flags)) return false;
  // Made, and a link indeed (not a stub's answer).
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::errc PlainFileInPathError() { return std::errc::no_such_file_or_directory; }

bool MakeNamedPipe(const std::string& /*path*/) { return false; }

}  // namespace vorn::test_support
