#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace vorn::platform {

// The system's socket handle as Boost.Asio's native_handle() gives it.
#ifdef _WIN32
using SocketHandle = std::uintptr_t;
#else
using SocketHandle = int;
#endif

// A write to a socket the peer has closed fails instead of raising SIGPIPE
// on the calling thread (Linux); Windows raises no signal.
void BlockBrokenPipeSignal();

// Holds back partial segments while on (TCP_CORK on Linux); Windows has no
// such option, and answers go out as written.
void SetSocketCork(SocketHandle socket, bool on);

// Sends what a non-blocking socket takes now, without waiting; with more,
// further bytes follow at once (MSG_MORE on Linux holds back a partial
// segment; Windows sends as it is). Never raises SIGPIPE. Returns the count
// sent, or -1 with errno set: EAGAIN when the socket has no room, EINTR to
// try again, another code when the connection failed.
int64_t SendSome(SocketHandle socket, const void* data, size_t size, bool more);

// Receives what has arrived on a non-blocking socket, without waiting:
// the count, 0 at the peer's end, or -1 with errno set as SendSome sets it
// (EAGAIN: nothing yet).
int64_t ReceiveSome(SocketHandle socket, void* data, size_t size);

// Bytes written to the socket that have not left it yet (SIOCOUTQ), or
// nothing where the system cannot tell.
std::optional<int> UnsentBytes(SocketHandle socket);

// Sends up to count bytes of the file fd from its current position (moving
// it on) straight from the file to the socket, without a copy through the
// process (sendfile). Returns the count sent, 0 at the end of the file, or -1
// with errno set: EAGAIN when the socket is full; ENOSYS (Windows) or EINVAL
// when the system cannot send this file directly, so the caller copies it.
int64_t SendFromFile(SocketHandle socket, int fd, int64_t count);

// A second descriptor of the socket, owned by the caller (close it with
// unique_fd), for a thread of the caller's own that sends with
// BlockingSender; -1 where the system has none to give (Windows: a SOCKET is
// no C descriptor), and the caller then writes through its connection.
int DuplicateSocket(SocketHandle socket);

// Sends on a descriptor from DuplicateSocket from a thread that may block:
// waits for room at most stall_limit without progress (zero: no limit) and
// gives up as soon as stopped() says so. False when the socket failed, the
// client stalled, the file ended early or the send was stopped.
class BlockingSender {
 public:
  BlockingSender(int socket, std::chrono::milliseconds stall_limit, std::function<bool()> stopped);

  bool Bytes(const char* data, size_t size);
  // count bytes of the file fd from offset, straight from the file.
  bool File(int fd, int64_t offset, int64_t count);

 private:
  // After a call that sent nothing (n <= 0, errno set): whether to try again.
  bool Retry(int64_t n);
  bool WaitWritable();

  int socket_;
  std::chrono::milliseconds stall_limit_;
  std::function<bool()> stopped_;
  std::chrono::steady_clock::time_point progress_;
};

}  // namespace vorn::platform
