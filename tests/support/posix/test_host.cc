// The test helpers of support/test_host.h on POSIX systems.

#include "support/test_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace vorn::test_support {
namespace {

// Handles are kept as intptr_t; on POSIX they hold file descriptors, narrowed back to int here.
int Fd(intptr_t handle) { return static_cast<int>(handle); }

// Waits up to limit for fd to become readable.
bool WaitReadable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  // A negative limit is clamped to 0, because poll with -1 would block with no limit. The result
  // is true only when poll reports fd ready; a timeout or an error gives false.
  return ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, limit.count()))) > 0;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

TestSocket TestSocket::ConnectTcp(const std::string& host, uint16_t port, int rcvbuf) {
  // Host must be numeric address text; a colon anywhere, as in "::1", selects IPv6.
  const bool v6 = host.find(':') != std::string::npos;
  TestSocket s(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0));
  if (s.handle_ < 0) throw std::runtime_error("socket failed");
  // Set before connect so the size applies from the handshake on. Zero or a negative value keeps
  // the system default.
  if (rcvbuf > 0) ::setsockopt(Fd(s.handle_), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  int rc;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
    rc = ::connect(Fd(s.handle_), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    rc = ::connect(Fd(s.handle_), reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  // On this throw, s's destructor closes the socket as the exception leaves.
  if (rc != 0) throw std::runtime_error("connect failed");
  return s;
}

TestSocket TestSocket::BindUdp(int rcvbuf) {
  TestSocket s(::socket(AF_INET, SOCK_DGRAM, 0));
  if (s.handle_ < 0) throw std::runtime_error("socket failed");
  if (rcvbuf > 0) ::setsockopt(Fd(s.handle_), SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  // Bound to port 0 on loopback, so the kernel picks the port and LocalPort reads it back.
  sockaddr_in a = Loopback(0);
  if (::bind(Fd(s.handle_), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    throw std::runtime_error("bind failed");
  }
  return s;
}

// other is left at -1, so its destructor does not close the descriptor that was moved away.
TestSocket::TestSocket(TestSocket&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

TestSocket& TestSocket::operator=(TestSocket&& other) noexcept {
  // Without this check, a self-move would close the very handle it keeps.
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

TestSocket::~TestSocket() { Close(); }

void TestSocket::Close() {
  if (handle_ >= 0) ::close(Fd(handle_));
  // Resetting to -1 lets the destructor call Close again after an explicit Close.
  handle_ = -1;
}

bool TestSocket::IsOpen() const { return handle_ >= 0; }

uint16_t TestSocket::LocalPort() const {
  sockaddr_storage a{};
  socklen_t len = sizeof(a);
  // Returns 0 when getsockname fails. Otherwise the port is read from the v6 or v4 layout, chosen
  // by the family.
  if (::getsockname(Fd(handle_), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

bool TestSocket::SendAll(std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    // send may write only part, so it loops. MSG_NOSIGNAL turns a closed peer into an error return
    // instead of SIGPIPE. On false, some data may already have been sent.
    const ssize_t n = ::send(Fd(handle_), data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool TestSocket::SendTo(uint16_t port, std::string_view datagram) {
  const sockaddr_in to = Loopback(port);
  // True only when one sendto takes the whole datagram.
  return ::sendto(Fd(handle_), datagram.data(), datagram.size(), 0,
                  reinterpret_cast<const sockaddr*>(&to),
                  sizeof(to)) == static_cast<ssize_t>(datagram.size());
}

long TestSocket::Receive(char* buffer, size_t size, std::chrono::milliseconds timeout) {
  if (!WaitReadable(Fd(handle_), timeout)) return -1;
  const ssize_t n = ::recv(Fd(handle_), buffer, size, 0);
  // Returns -1 on a timeout or error, 0 when the peer closed in order, and otherwise the number of
  // bytes read.
  return n < 0 ? -1 : static_cast<long>(n);
}

// The temporary socket closes at the end of this statement. The port is free when returned, but
// another socket may take it before use.
uint16_t FreeUdpPort() { return TestSocket::BindUdp().LocalPort(); }

// Holds the child's pid and the read ends of its stdout and stderr pipes. reaped marks that Wait
// collected the child. out_text keeps stdout bytes read but not yet returned as a line.
struct ChildProcess::State {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
  bool reaped = false;
  std::string out_text;

  // One read of up to 4096 bytes after waiting; false on a timeout, an error or end of file.
  static bool ReadSome(int fd, std::string* into, std::chrono::milliseconds limit) {
    if (!WaitReadable(fd, limit)) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) return false;
    into->append(buffer, static_cast<size_t>(n));
    return true;
  }
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args)
    : state_(new State) {
  int out[2];
  int err[2];
  // If a pipe fails, pid stays -1, so Started is false and the destructor kills nothing. O_CLOEXEC
  // keeps the pipe ends out of programs started later, while the dup2 copies lose the flag and
  // survive execv.
  if (pipe2(out, O_CLOEXEC) != 0) return;
  if (pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  // Built before the fork: the child of a threaded process may only make
  // async-signal-safe calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // If fork fails, pid is -1 and the parent branch below still runs.
  state_->pid = fork();
  if (state_->pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    // execv does not search PATH, so program must be a path. _exit(127) reports a failed exec
    // without running the parent's exit handlers in the child.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // Closing the parent's write ends above lets these read ends see end of file once the child
  // closes its copies.
  state_->out = out[0];
  state_->err = err[0];
}

ChildProcess::~ChildProcess() {
  // A child not collected by Wait is killed and waited for, so it does not outlive the object.
  if (state_->pid > 0 && !state_->reaped) {
    kill(state_->pid, SIGKILL);
    waitpid(state_->pid, nullptr, 0);
  }
  if (state_->out >= 0) ::close(state_->out);
  if (state_->err >= 0) ::close(state_->err);
  delete state_;
}

bool ChildProcess::Started() const { return state_->pid > 0; }

// Returns the next line without "\n" and a trailing "\r", keeping later text for the next call. A
// timeout or end of file gives "", which is indistinguishable from an empty line.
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
    // Each read waits only for the time left, so the whole call stays within limit.
    if (left.count() <= 0 || !State::ReadSome(state_->out, &state_->out_text, left)) return "";
  }
}

std::string ChildProcess::Stderr() {
  std::string text;
  // Reads until 200 ms pass with nothing new or the pipe ends. Unlike stdout, nothing is kept
  // between calls.
  while (State::ReadSome(state_->err, &text, std::chrono::milliseconds(200))) {
  }
  return text;
}

// True when SIGTERM was sent, not when the child exited.
bool ChildProcess::RequestStop() { return state_->pid > 0 && kill(state_->pid, SIGTERM) == 0; }

bool ChildProcess::Interrupt() { return state_->pid > 0 && kill(state_->pid, SIGINT) == 0; }

// Polls every 10 ms with WNOHANG. The result is the exit code, or -1 for a signal death or a
// timeout. Once reaped, the destructor leaves the child alone.
int ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(state_->pid, &status, WNOHANG) == state_->pid) {
      state_->reaped = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Unlike ChildProcess this searches PATH through execvp. It reads to end of file before waiting,
// so output larger than the pipe buffer cannot stall the child. exit_code stays -1 if the pipe or
// fork fails, the child dies by a signal, or waitpid fails.
std::string RunProgram(const std::string& program, const std::vector<std::string>& args,
                       int* exit_code, bool merge_stderr) {
  *exit_code = -1;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return {};
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (merge_stderr) dup2(out[1], STDERR_FILENO);
    execvp(program.c_str(), argv.data());
    _exit(127);
  }
  ::close(out[1]);
  std::string output;
  char buffer[4096];
  ssize_t n;
  // EINTR is retried; any other read error ends the output there.
  while ((n = ::read(out[0], buffer, sizeof(buffer))) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  // A failed fork leaves pid at -1; the read above then ends at once, since no write end remains
  // open.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    *exit_code = WEXITSTATUS(status);
  }
  return output;
}

// Paths need no conversion on POSIX.
std::string ProgramPath(const std::string& path) { return path; }

// Linux lists one entry per thread of the process under /proc/self/task.
int ThreadCount() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                        std::filesystem::directory_iterator()));
}

bool UnderWine() { return false; }

std::string HostName() {
  char host[256] = {};
  // Writing at most size-1 bytes into a zeroed buffer keeps the result NUL-terminated even when
  // truncated.
  if (gethostname(host, sizeof(host) - 1) != 0) return {};
  return host;
}

std::string AccountName() {
  const passwd* pw = getpwuid(geteuid());
  // Falls back to the numeric effective uid when there is no passwd entry.
  return pw ? std::string(pw->pw_name) : std::to_string(geteuid());
}

// Lowers only the soft limit and keeps the hard one. SIGXFSZ is ignored so that writes past the
// limit fail with EFBIG instead of ending the process. If setrlimit fails, the handler is
// restored.
FileSizeLimit::FileSizeLimit(int64_t bytes) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  saved_[0] = limit.rlim_cur;
  saved_[1] = limit.rlim_max;
  old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
  limit.rlim_cur = static_cast<rlim_t>(bytes);
  active_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  if (!active_) ::signal(SIGXFSZ, old_handler_);
}

void FileSizeLimit::Lift() {
  // Clearing active_ makes later calls do nothing, so the saved limits and handler are restored
  // once.
  if (!active_) return;
  active_ = false;
  const rlimit saved{static_cast<rlim_t>(saved_[0]), static_cast<rlim_t>(saved_[1])};
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler_);
}

// On Linux, every write to /dev/full fails with ENOSPC.
std::string AlwaysFullFile() { return "/dev/full"; }

bool SetUndeletable(const std::string& path, bool on) {
  // O_NONBLOCK keeps open from blocking on a FIFO or device path. Any failure, including a
  // filesystem without the immutable attribute, gives false.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

// SIGKILL cannot be caught, so the parent sees a signal death, which KilledByKillThisProcess
// recognizes.
void KillThisProcess() {
  ::raise(SIGKILL);
  ::_exit(127);  // never reached
}

bool KilledByKillThisProcess(int exit_status) {
  return WIFSIGNALED(exit_status) && WTERMSIG(exit_status) == SIGKILL;
}

// True when SIGINT was sent to this process.
bool InterruptThisProcess() { return ::kill(::getpid(), SIGINT) == 0; }

bool MakeSymbolicLink(const std::string& target, const std::string& link, bool folder) {
  std::error_code ec;
  // On POSIX both calls make the same kind of link; folder matters only on platforms that tell the
  // two apart.
  if (folder) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  return !ec;
}

// POSIX reports ENOTDIR when a path passes through a plain file as if it were a folder.
std::errc PlainFileInPathError() { return std::errc::not_a_directory; }

bool MakeNamedPipe(const std::string& path) {
  // Mode 0644 is reduced by the umask. Failure throws with errno's text, so the function only ever
  // returns true.
  if (::mkfifo(path.c_str(), 0644) != 0) {
    throw std::runtime_error("mkfifo " + path + ": " + std::strerror(errno));
  }
  return true;
}

}  // namespace vorn::test_support
