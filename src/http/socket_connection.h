#pragma once

#include <utility>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <atomic>
#include <memory>
#include <string>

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
  // While corked, writes are held back until whole packets fill or the cork
  // is taken out: a head and the start of its file leave in one packet.
  void Cork(bool on);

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
  Task<void> WriteRaw(const void* data, size_t size);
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
