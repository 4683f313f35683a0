#pragma once

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>
#include <utility>

#include "http/connection.h"

namespace vorn::http {

// A Connection over an accepted TCP socket whose executor is a strand: the
// socket, the timers and the flags below without atomics are touched only on
// that strand. Internal to the HTTP component.
class SocketConnection final : public Connection,
                               public std::enable_shared_from_this<SocketConnection> {
 public:
  explicit SocketConnection(boost::asio::ip::tcp::socket socket);

  boost::asio::ip::tcp::socket& Socket() { return socket_; }

  // Keeps one small read pending so that a peer that closes or resets is
  // noticed without a write; what the peer sends is dropped.
  void StartMonitor();
  // On the strand: shuts the socket down and closes it.
  void CloseNow();
  // Before the next request on a kept connection: nothing written yet.
  void NextRequest() { written_ = false; }
  // A request is being read: closes the connection unless it has come
  // within timeout. One timer per connection serves every request.
  void BeginRead(std::chrono::milliseconds timeout);
  void EndRead() { reading_ = false; }
  // Writes a head whose body follows at once from WriteFrom: the head is held
  // back until the body's first bytes join it in one packet.
  Task<void> WriteHead(std::string_view head);
  // Reads what the peer has sent, up to size bytes, waiting until something
  // comes; 0 with ec clear at the end of the stream. The call is made at once
  // (the usual case on a kept connection): no wait through the I/O loop when
  // the bytes are there.
  Task<size_t> ReadSome(void* data, size_t size, boost::system::error_code& ec);

  bool Connected() const override;
  bool Written() const override { return written_; }
  Task<void> Write(std::string_view text) override;
  Task<void> Write(const uint8_t* data, size_t size) override;
  Task<int64_t> WriteFrom(int fd, int64_t count) override;
  Task<int64_t> WriteFileRange(const std::string& path, int64_t offset, int64_t count) override;
  int DuplicateSocket() override;
  Task<void> Sleep(std::chrono::milliseconds duration) override;
  void SetSendTimeout(std::chrono::milliseconds timeout) override { send_timeout_ = timeout; }
  Task<void> WaitSignal() override;
  void Signal() override;
  void Close() override;
  std::shared_ptr<Connection> Share() override { return shared_from_this(); }

 private:
  // Sends at once and waits for room only when the socket has none: a
  // write that fits costs one call and no turn through the I/O loop. more:
  // further bytes follow at once, send no part packet yet.
  Task<void> WriteRaw(const void* data, size_t size, bool more = false);
  Task<int64_t> CopyFrom(int fd, int64_t count);
  void ContinueMonitor();
  // The send watch: while a write is under way, closes the connection once
  // no byte was accepted for send_timeout_.
  void BeginSend();
  void Progress() {
    if (send_timeout_.count() > 0) last_progress_ = std::chrono::steady_clock::now();
  }
  void EndSend() { sending_ = false; }
  void ArmSendWatch();
  [[noreturn]] void Fail(const std::string& why);

  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer signal_timer_;
  // Strand only, as the socket.
  boost::asio::steady_timer send_timer_;
  std::chrono::milliseconds send_timeout_{0};
  std::chrono::steady_clock::time_point last_progress_;
  int watched_queue_ = -1;  // bytes in the socket's send queue at the last look
  bool sending_ = false;
  bool send_watch_armed_ = false;
  boost::asio::steady_timer read_timer_;
  std::chrono::steady_clock::time_point read_deadline_;
  bool reading_ = false;
  bool read_watch_armed_ = false;
  void WatchRead();
  std::array<char, 64> monitor_buffer_;
  // Read by the encoder's thread for every chunk: kept on a cache line of
  // their own, away from what the I/O threads write per chunk.
  alignas(64) std::atomic<bool> open_{true};
  std::atomic<bool> peer_gone_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> written_{false};
  alignas(64) std::atomic<bool> signal_posted_{false};
  bool signal_pending_ = false;  // strand only
};

}  // namespace vorn::http
