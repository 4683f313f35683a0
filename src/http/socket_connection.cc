#include "http/socket_connection.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/file_system.h"

namespace vorn::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kFilePiece = 64 * 1024;

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

[[noreturn]] void ThrowFileError(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

SocketConnection::SocketConnection(tcp::socket socket)
    : socket_(std::move(socket)), signal_timer_(socket_.get_executor()) {}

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
}

void SocketConnection::Close() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
}

Task<void> SocketConnection::WriteRaw(const void* data, size_t size) {
  if (!open_ || failed_) throw std::runtime_error("Connection closed");
  // Stored once: the encoder's thread reads the flags beside it per chunk.
  if (!written_) written_ = true;
  boost::system::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(data, size),
                             asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    failed_ = true;
    throw std::runtime_error("Connection closed: " + ec.message());
  }
}

Task<void> SocketConnection::Write(std::string_view text) {
  co_await WriteRaw(text.data(), text.size());
}

Task<void> SocketConnection::Write(const uint8_t* data, size_t size) {
  co_await WriteRaw(data, size);
}

Task<int64_t> SocketConnection::WriteFrom(int fd, int64_t count) {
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

Task<int64_t> SocketConnection::WriteFileRange(const std::string& path, int64_t offset,
                                               int64_t count) {
  const int fd = platform::OpenForReading(path);
  if (fd < 0) ThrowFileError("Cannot open file", path);
  FdCloser closer(fd);
  if (::lseek(fd, offset, SEEK_SET) < 0) ThrowFileError("Cannot seek in file", path);
  co_return co_await WriteFrom(fd, count);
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
