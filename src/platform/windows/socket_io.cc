#include "platform/socket_io.h"

#include <cerrno>
#include <utility>

namespace vorn::platform {

// Windows raises no signal for a closed peer.
void BlockBrokenPipeSignal() {}

// No TCP_CORK on Windows: the answer's pieces go out as written (Nagle is off
// on the connections, so nothing waits for an acknowledgement).
void SetSocketCork(SocketHandle, bool) {}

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
