/*
 * Linux socket calls: thin non-blocking send, receive and sendfile wrappers, and BlockingSender,
 * which loops over send or sendfile on a duplicated descriptor. Each short write feeds Retry,
 * which retries on EINTR or polls via WaitWritable on EAGAIN. Waiting ends when the socket turns
 * writable, stopped() turns true, or stall_limit passes since the last progress.
 */
#include "platform/socket_io.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace vorn::platform {
namespace {

// Each sendfile call of the blocking sender hands over at most this much, so
// that a stop or a departed client is noticed between pieces.
constexpr int64_t kSendPiece = 4 << 20;
// How long a wait for a full socket lasts before the stop is checked again.
constexpr int kPollMs = 200;

}  // namespace

void BlockBrokenPipeSignal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask is per thread, so each thread that writes to sockets must call this itself.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

void SetSocketCork(SocketHandle socket, bool on) {
  const int value = on ? 1 : 0;
  ::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof(value));
}

std::optional<int> UnsentBytes(SocketHandle socket) {
  int queued = -1;
  // SIOCOUTQ counts bytes queued in the send buffer, including sent but unacknowledged ones.
  if (::ioctl(socket, SIOCOUTQ, &queued) != 0) return std::nullopt;
  return queued;
}

int64_t SendSome(SocketHandle socket, const void* data, size_t size, bool more) {
  // MSG_NOSIGNAL keeps this call from raising SIGPIPE even where the signal is not blocked.
  return ::send(socket, data, size, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
}

int64_t ReceiveSome(SocketHandle socket, void* data, size_t size) {
  return ::recv(socket, data, size, 0);
}

int64_t SendFromFile(SocketHandle socket, int fd, int64_t count) {
  // A null offset makes sendfile read from and advance the file's own position.
  return ::sendfile(socket, fd, nullptr, static_cast<size_t>(count));
}

// F_DUPFD_CLOEXEC takes the lowest free descriptor and marks it close-on-exec.
int DuplicateSocket(SocketHandle socket) { return ::fcntl(socket, F_DUPFD_CLOEXEC, 0); }

BlockingSender::BlockingSender(int socket, std::chrono::milliseconds stall_limit,
                               std::function<bool()> stopped)
    : socket_(socket),
      stall_limit_(stall_limit),
      stopped_(std::move(stopped)),
      progress_(std::chrono::steady_clock::now()) {}

bool BlockingSender::Bytes(const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(socket_, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      progress_ = std::chrono::steady_clock::now();
    } else if (!Retry(n)) {
      return false;
    }
  }
  return true;
}

bool BlockingSender::File(int fd, int64_t offset, int64_t count) {
  ::posix_fadvise(fd, offset, count, POSIX_FADV_SEQUENTIAL);
  off_t off = offset;
  while (count > 0) {
    // stopped() is asked before each piece of at most kSendPiece bytes.
    if (stopped_()) return false;
    const ssize_t n =
        ::sendfile(socket_, fd, &off, static_cast<size_t>(std::min(count, kSendPiece)));
    if (n > 0) {
      count -= n;
      progress_ = std::chrono::steady_clock::now();
    } else if (n == 0 || !Retry(n)) {
      return false;  // the file ended early, or the socket failed
    }
  }
  return true;
}

bool BlockingSender::Retry(int64_t n) {
  // An interrupted call is retried at once, without waiting.
  if (n < 0 && errno == EINTR) return true;
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return WaitWritable();
  return false;
}

bool BlockingSender::WaitWritable() {
  while (!stopped_() && (stall_limit_.count() <= 0 ||
                         std::chrono::steady_clock::now() - progress_ < stall_limit_)) {
    pollfd p{socket_, POLLOUT, 0};
    const int r = ::poll(&p, 1, kPollMs);
    // Readiness reported only as POLLERR or POLLHUP counts as failure.
    if (r > 0) return (p.revents & POLLOUT) != 0;
    // A timeout (r == 0) or EINTR loops back to check the stop and the limit.
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace vorn::platform
