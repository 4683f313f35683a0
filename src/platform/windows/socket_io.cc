#include "platform/socket_io.h"

#include <winsock2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace vorn::platform {

// Windows raises no signal for a closed peer.
void BlockBrokenPipeSignal() {}

// No TCP_CORK on Windows: the answer's pieces go out as written (Nagle is off
// on the connections, so nothing waits for an acknowledgement).
void SetSocketCork(SocketHandle, bool) {}

namespace {

// Winsock's last error in the errno terms the callers test.
int64_t FailWithErrno() {
  switch (WSAGetLastError()) {
    case WSAEWOULDBLOCK:
      errno = EAGAIN;
      break;
    case WSAEINTR:
      errno = EINTR;
      break;
    case WSAECONNRESET:
    case WSAECONNABORTED:
      errno = ECONNRESET;
      break;
    case WSAENOTCONN:
    case WSAESHUTDOWN:
      errno = EPIPE;
      break;
    default:
      errno = EIO;
      break;
  }
  return -1;
}

int Clamp(size_t size) { return static_cast<int>(std::min<size_t>(size, INT_MAX)); }

// Winsock tells no bytes waiting in a socket's send queue (UnsentBytes), so
// the only progress a sender sees is a send taken. A socket whose send buffer
// grows by itself takes megabytes at once and then nothing until a slow
// reader has read most of them: seconds without progress for a reader that
// keeps taking bytes. A bounded send buffer, offered in pieces, lets each
// piece taken count as progress.
constexpr int kSendBuffer = 64 * 1024;
constexpr size_t kSendPiece = 16 * 1024;

// Bounds the socket's send buffer unless it is bounded already (a Linux
// kernel under Wine reports twice the size set).
void BoundSendBuffer(SOCKET socket) {
  int size = 0;
  int length = sizeof(size);
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<char*>(&size), &length) == 0 &&
      (size == kSendBuffer || size == 2 * kSendBuffer)) {
    return;
  }
  ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&kSendBuffer),
               sizeof(kSendBuffer));
}

}  // namespace

int64_t SendSome(SocketHandle socket, const void* data, size_t size, bool /*more*/) {
  BoundSendBuffer(static_cast<SOCKET>(socket));
  const int n = ::send(static_cast<SOCKET>(socket), static_cast<const char*>(data),
                       Clamp(std::min(size, kSendPiece)), 0);
  return n == SOCKET_ERROR ? FailWithErrno() : n;
}

int64_t ReceiveSome(SocketHandle socket, void* data, size_t size) {
  const int n = ::recv(static_cast<SOCKET>(socket), static_cast<char*>(data), Clamp(size), 0);
  return n == SOCKET_ERROR ? FailWithErrno() : n;
}

// Winsock does not tell the bytes waiting in a socket's send queue.
std::optional<int> UnsentBytes(SocketHandle) { return std::nullopt; }

// No sendfile for a C descriptor: the caller copies the file through memory.
int64_t SendFromFile(SocketHandle, int, int64_t) {
  errno = ENOSYS;
  return -1;
}

// A SOCKET is no C descriptor: ranges are written through the connection.
int DuplicateSocket(SocketHandle) { return -1; }

// DuplicateSocket never gives a descriptor here, so no sender is ever made
// for one; the members fail without sending, should one be.
BlockingSender::BlockingSender(int socket, std::chrono::milliseconds stall_limit,
                               std::function<bool()> stopped)
    : socket_(socket),
      stall_limit_(stall_limit),
      stopped_(std::move(stopped)),
      progress_(std::chrono::steady_clock::now()) {}

bool BlockingSender::Bytes(const char*, size_t) { return false; }
bool BlockingSender::File(int, int64_t, int64_t) { return false; }
bool BlockingSender::Retry(int64_t) { return false; }
bool BlockingSender::WaitWritable() { return false; }

}  // namespace vorn::platform
