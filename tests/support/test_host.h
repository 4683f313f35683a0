#pragma once

// Sockets, child processes and host facts for the unit tests, with one implementation
// for POSIX systems (support/posix/) and one for Windows (support/windows/,
// Winsock and CreateProcessW). Real sockets and real programs: nothing here
// is mocked.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vorn::test_support {

// A connected TCP client or a UDP socket; closed when destroyed.
class TestSocket {
 public:
  // Connects to host (an IPv4 or IPv6 literal) and port; rcvbuf > 0 sets the
  // receive buffer before connecting. Throws std::runtime_error on failure.
  static TestSocket ConnectTcp(const std::string& host, uint16_t port, int rcvbuf = 0);
  // A UDP socket bound to 127.0.0.1 on a port of its own; rcvbuf > 0 sets
  // the receive buffer. Throws std::runtime_error on failure.
  static TestSocket BindUdp(int rcvbuf = 0);

  TestSocket(TestSocket&& other) noexcept;
  TestSocket& operator=(TestSocket&& other) noexcept;
  TestSocket(const TestSocket&) = delete;
  TestSocket& operator=(const TestSocket&) = delete;
  ~TestSocket();

  void Close();
  bool IsOpen() const;
  // The local port (of a bound UDP socket, or a connected client).
  uint16_t LocalPort() const;

  // Sends all of data on a stream; false when the connection broke.
  bool SendAll(std::string_view data);
  // One datagram to 127.0.0.1:port.
  bool SendTo(uint16_t port, std::string_view datagram);
  // Waits up to timeout for data and reads what is there (a datagram, or up
  // to size bytes of a stream): the byte count, 0 when the peer closed the
  // stream, -1 when nothing came in time or the socket failed.
  long Receive(char* buffer, size_t size, std::chrono::milliseconds timeout);

 private:
  explicit TestSocket(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = -1;  // a descriptor, or a Winsock SOCKET
};

// A port on 127.0.0.1 that no UDP socket uses at the moment.
uint16_t FreeUdpPort();

// A program run with its standard output and error on pipes; ended (killed)
// when destroyed if it still runs.
class ChildProcess {
 public:
  // Starts program with args; Started() tells whether it could be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const;
  // One line of standard output without its end ("\n" or "\r\n"); "" when
  // none came in time.
  std::string ReadLine(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // What standard error holds so far (waits briefly for more).
  std::string Stderr();
  // Asks the program to end the way the system's service managers and
  // terminals do: SIGTERM on POSIX; on Windows there is no such request
  // for a console program, so this returns false there.
  bool RequestStop();
  // Interrupts the program as Ctrl+C does: SIGINT on POSIX. On Windows a
  // Ctrl+C reaches only programs on the same console; returns false when
  // the event could not be sent.
  bool Interrupt();
  // Exit status, or -1 when it has not ended in time or died by a signal.
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct State;
  State* state_;
};

// Runs a program (looked up on PATH when it names no folder) with args,
// without a shell, and returns its standard output; sets *exit_code to its
// exit status, or -1 when it could not run or did not end normally.
// Standard error goes with standard output when merge_stderr.
std::string RunProgram(const std::string& program, const std::vector<std::string>& args,
                       int* exit_code, bool merge_stderr = false);

// A path of this process's file system as a program started by RunProgram
// sees it. The same path, except for a Windows build run under Wine whose
// helper programs (ffmpeg, ffprobe) are the host's own: there the host's
// path of the file.
std::string ProgramPath(const std::string& path);

// Whether this is a Windows build running under Wine, which lacks some of
// what Windows does; tests skip what it cannot show, and say why.
bool UnderWine();

// The number of threads of this process.
int ThreadCount();

// This computer's name and the account the tests run as, asked of the
// system directly (the code under test asks through platform/).
std::string HostName();
std::string AccountName();

// Files and the process, where the systems differ.

// Makes every write of this process fail once a file would grow past bytes,
// as a full disk does (RLIMIT_FSIZE with SIGXFSZ ignored, so that the write
// fails with EFBIG); Lift puts the limit back. Windows has no such limit:
// Active() is then false and nothing changes.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(int64_t bytes);
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool Active() const { return active_; }
  void Lift();

 private:
  bool active_ = false;
  uint64_t saved_[2] = {0, 0};          // the soft and hard limits before
  void (*old_handler_)(int) = nullptr;  // of SIGXFSZ
};

// A file that takes no byte: every write fails as on a full disk ("/dev/full";
// under Wine the host's device through drive Z:). "" where there is none.
std::string AlwaysFullFile();

// Whether the file can no longer be deleted, even by an administrator or
// root, until called again with on = false (Linux: the immutable flag, which
// needs root and a file system that keeps it; Windows: the read-only
// attribute, which DeleteFileW refuses). False when it could not be set.
bool SetUndeletable(const std::string& path, bool on);

// Ends this process at once and without any clean-up, as an uncatchable kill
// does: SIGKILL on POSIX, TerminateProcess on Windows.
[[noreturn]] void KillThisProcess();
// Whether a process's exit status (as a GoogleTest death test gives it)
// tells that it ended through KillThisProcess.
bool KilledByKillThisProcess(int exit_status);

// Asks this process to stop as the system's terminal does on Ctrl-C: SIGINT
// on POSIX, the console's CTRL_C_EVENT on Windows (which reaches only a
// process with a console). False when it could not be sent.
bool InterruptThisProcess();

// Makes a symbolic link at link that leads to target (a folder when folder
// is true; a relative target counts from the link's folder). False where
// none can be made (Windows: CreateSymbolicLinkW, which needs the right to
// make links or the developer mode).
bool MakeSymbolicLink(const std::string& target, const std::string& link, bool folder = false);

// The error a system gives for a path that leads through a plain file as if
// it were a folder: not_a_directory on POSIX; Windows answers "path not
// found" (no_such_file_or_directory).
std::errc PlainFileInPathError();

// Makes a named pipe (FIFO) at path: a name in a folder that a reader opening
// it would wait on. Windows keeps its named pipes out of folders: false.
// Throws std::runtime_error where the system has them but none was made.
bool MakeNamedPipe(const std::string& path);

}  // namespace vorn::test_support
