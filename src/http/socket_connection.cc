#include "http/socket_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "base/unique_fd.h"
#include "platform/file_system.h"
#include "platform/socket_io.h"

namespace vorn::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kFilePiece = 64 * 1024;
// One sendfile call moves at most this much; after kYieldBytes the
// connection lets the other connections of its thread run.
constexpr int64_t kSendfilePiece = 1024 * 1024;
constexpr int64_t kYieldBytes = 8 * 1024 * 1024;

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path) {
  // The text may reach a client: the file's name, not its folders.
  throw std::runtime_error(what + " " +
                           path.substr(path.find_last_of(platform::kFileNameDelimiters) + 1) +
                           ": " + std::strerror(errno));
}

}  // namespace

SocketConnection::SocketConnection(tcp::socket socket)
    : socket_(std::move(socket)),
      signal_timer_(socket_.get_executor()),
      send_timer_(socket_.get_executor()),
      read_timer_(socket_.get_executor()) {
  // Answers are written whole: a last small piece must not wait for the
  // peer's delayed acknowledgement of the one before.
  boost::system::error_code ec;
  socket_.set_option(tcp::no_delay(true), ec);
  // Reads and writes are tried at once, and waited for only when the socket
  // has nothing to give or no room.
  socket_.native_non_blocking(true, ec);
}

bool SocketConnection::Connected() const { return open_ && !peer_gone_ && !failed_; }

void SocketConnection::StartMonitor() { ContinueMonitor(); }

void SocketConnection::ContinueMonitor() {
  socket_.async_read_some(asio::buffer(monitor_buffer_),
                          [self = shared_from_this()](const boost::system::error_code& ec, size_t) {
                            if (ec) {
                              self->peer_gone_ = true;
                              return;
                            }
                            self->ContinueMonitor();
                          });
}

void SocketConnection::CloseNow() {
  open_ = false;
  boost::system::error_code ec;
  socket_.shutdown(tcp::socket::shutdown_both, ec);
  socket_.close(ec);
  signal_timer_.cancel();
  send_timer_.cancel();
  read_timer_.cancel();
}

void SocketConnection::BeginRead(std::chrono::milliseconds timeout) {
  reading_ = true;
  read_deadline_ = std::chrono::steady_clock::now() + timeout;
  if (!read_watch_armed_) {
    read_watch_armed_ = true;
    read_timer_.expires_at(read_deadline_);
    WatchRead();
  } else if (read_deadline_ < read_timer_.expiry()) {
    // Sooner than the wait under way: that one ends aborted, this one counts.
    read_timer_.expires_at(read_deadline_);
    WatchRead();
  }
}

void SocketConnection::WatchRead() {
  read_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (ec) return;  // replaced by a sooner wait, or closed
    self->read_watch_armed_ = false;
    if (!self->reading_ || !self->open_) return;
    if (std::chrono::steady_clock::now() >= self->read_deadline_) {
      self->CloseNow();
      return;
    }
    self->read_watch_armed_ = true;
    self->read_timer_.expires_at(self->read_deadline_);
    self->WatchRead();
  });
}

void SocketConnection::Close() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
}

void SocketConnection::Fail(const std::string& why) {
  failed_ = true;
  EndSend();
  throw std::runtime_error("Connection closed: " + why);
}

void SocketConnection::BeginSend() {
  if (!open_ || failed_) throw std::runtime_error("Connection closed");
  // Stored once: the encoder's thread reads the flags beside it per chunk.
  if (!written_) written_ = true;
  sending_ = true;
  if (send_timeout_.count() <= 0) return;
  last_progress_ = std::chrono::steady_clock::now();
  ArmSendWatch();
}

void SocketConnection::ArmSendWatch() {
  // One timer serves every write: it is set again only when it fires, so a
  // write costs no timer operation.
  if (send_watch_armed_) return;
  send_watch_armed_ = true;
  send_timer_.expires_at(last_progress_ + send_timeout_);
  send_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    self->send_watch_armed_ = false;
    if (ec || !self->sending_ || self->send_timeout_.count() <= 0 || !self->open_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - self->last_progress_ >= self->send_timeout_) {
      // Our write may wait for room that a slow reader frees a little at a
      // time: bytes leaving the socket's queue are progress too.
      const std::optional<int> queued = platform::UnsentBytes(self->socket_.native_handle());
      if (!queued || *queued == self->watched_queue_) {
        // The peer accepts nothing: the pending write fails.
        self->CloseNow();
        return;
      }
      self->watched_queue_ = *queued;
      self->last_progress_ = now;
    }
    self->ArmSendWatch();
  });
}

Task<void> SocketConnection::WriteRaw(const void* data, size_t size, bool more) {
  BeginSend();
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const int64_t n = platform::SendSome(socket_.native_handle(), p, size, more);
    if (n >= 0) {
      p += n;
      size -= static_cast<size_t>(n);
      Progress();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) Fail(std::strerror(errno));
    boost::system::error_code ec;
    co_await socket_.async_wait(tcp::socket::wait_write,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) Fail(ec.message());
  }
  EndSend();
}

Task<void> SocketConnection::Write(std::string_view text) {
  co_await WriteRaw(text.data(), text.size());
}

Task<void> SocketConnection::WriteHead(std::string_view head) {
  co_await WriteRaw(head.data(), head.size(), true);
}

Task<size_t> SocketConnection::ReadSome(void* data, size_t size, boost::system::error_code& ec) {
  ec = {};
  for (;;) {
    const int64_t n = platform::ReceiveSome(socket_.native_handle(), data, size);
    if (n >= 0) co_return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec.assign(errno, boost::system::generic_category());
      co_return 0;
    }
    co_await socket_.async_wait(tcp::socket::wait_read,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return 0;
  }
}

Task<void> SocketConnection::Write(const uint8_t* data, size_t size) {
  co_await WriteRaw(data, size);
}

// Through the process's memory, for what sendfile cannot read (a pipe).
Task<int64_t> SocketConnection::CopyFrom(int fd, int64_t count) {
  std::vector<char> piece(static_cast<size_t>(std::min<int64_t>(count, kFilePiece)));
  int64_t sent = 0;
  while (sent < count) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(count - sent, kFilePiece));
    const ssize_t got = ::read(fd, piece.data(), want);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("Read error: ") + std::strerror(errno));
    }
    if (got == 0) break;
    co_await WriteRaw(piece.data(), static_cast<size_t>(got));
    sent += got;
  }
  co_return sent;
}

Task<int64_t> SocketConnection::WriteFrom(int fd, int64_t count) {
  BeginSend();
  boost::system::error_code ec;
  int64_t sent = 0;
  int64_t since_yield = 0;
  while (sent < count) {
    const int64_t want = std::min(count - sent, kSendfilePiece);
    const int64_t n = platform::SendFromFile(socket_.native_handle(), fd, want);
    if (n > 0) {
      sent += n;
      since_yield += n;
      Progress();
      if (since_yield >= kYieldBytes) {
        since_yield = 0;
        co_await asio::post(socket_.get_executor(), asio::use_awaitable);
        if (!open_) Fail("closed");
      }
      continue;
    }
    if (n == 0) break;  // the end of the file
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      co_await socket_.async_wait(tcp::socket::wait_write,
                                  asio::redirect_error(asio::use_awaitable, ec));
      if (ec) Fail(ec.message());
      continue;
    }
    if ((errno == EINVAL || errno == ENOSYS) && sent == 0) {
      EndSend();
      co_return co_await CopyFrom(fd, count);
    }
    Fail(std::strerror(errno));
  }
  EndSend();
  co_return sent;
}

Task<int64_t> SocketConnection::WriteFileRange(const std::string& path, int64_t offset,
                                               int64_t count) {
  const unique_fd fd(platform::OpenForReading(path));
  if (!fd) ThrowFileError("Cannot open file", path);
  if (::lseek(fd.get(), offset, SEEK_SET) < 0) ThrowFileError("Cannot seek in file", path);
  co_return co_await WriteFrom(fd.get(), count);
}

int SocketConnection::DuplicateSocket() {
  if (!open_ || failed_ || !socket_.is_open()) return -1;
  written_ = true;
  return platform::DuplicateSocket(socket_.native_handle());
}

Task<void> SocketConnection::Sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(socket_.get_executor(), duration);
  boost::system::error_code ec;
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

Task<void> SocketConnection::WaitSignal() {
  if (signal_pending_ || !open_) {
    signal_pending_ = false;
    co_return;
  }
  signal_timer_.expires_at(asio::steady_timer::time_point::max());
  boost::system::error_code ec;
  co_await signal_timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  signal_pending_ = false;
}

void SocketConnection::Signal() {
  // Many signals before the strand runs collapse into one post.
  if (signal_posted_.exchange(true)) return;
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    self->signal_posted_ = false;
    self->signal_pending_ = true;
    self->signal_timer_.cancel();
  });
}

}  // namespace vorn::http
