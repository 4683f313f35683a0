#pragma once

// The one header of the HTTP component that shows Asio: handlers are
// coroutines, so their signature names boost::asio::awaitable.
#include <utility>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace boost::asio {
class io_context;
}

namespace vorn::http {

template <typename T>
using Task = boost::asio::awaitable<T>;

class Request;
class Response;

// One accepted connection as a handler sees it. The handler may write raw
// bytes (its own status line and headers) or fill the Response instead.
// Writes are awaited on the connection's own coroutine; Connected, Tag,
// Signal and Close may be used from any thread.
class Connection {
 public:
  virtual ~Connection() = default;

  // Free for the handlers' use; 0 when the connection is accepted.
  std::atomic<int> Tag{0};

  // False once the peer has closed or reset, a write failed, or Close ran.
  virtual bool Connected() const = 0;
  // Whether any raw byte was handed to the connection.
  virtual bool Written() const = 0;

  // Raw writes; each completes once the bytes are with the socket and throws
  // std::runtime_error when the connection is closed or fails.
  virtual Task<void> Write(std::string_view text) = 0;
  virtual Task<void> Write(const uint8_t* data, size_t size) = 0;
  // Sends up to count bytes read from fd at its current position, advancing
  // it; returns how many were sent (fewer at the end of the file). The bytes
  // go from the file to the socket without a copy through the process.
  virtual Task<int64_t> WriteFrom(int fd, int64_t count) = 0;
  // Sends count bytes of the file at path from offset (fewer when the file
  // ends first); returns how many were sent.
  virtual Task<int64_t> WriteFileRange(const std::string& path, int64_t offset, int64_t count) = 0;

  // A new descriptor of the connection's socket (close-on-exec, owned by the
  // caller), for a thread of the handler's own that sends file data with
  // sendfile while the handler writes nothing else; -1 where there is none
  // or the connection is closed. Call it on the handler's coroutine.
  virtual int DuplicateSocket() { return -1; }

  virtual Task<void> Sleep(std::chrono::milliseconds duration) = 0;

  // A write that gets no byte accepted for this long closes the connection
  // and fails; zero or less: writes wait as long as they need. Set by the
  // server's limits when the connection is accepted.
  virtual void SetSendTimeout(std::chrono::milliseconds timeout) = 0;

  // Waits until Signal or Close is called (returns at once when a signal
  // came since the last wait). Only the connection's own coroutine waits.
  virtual Task<void> WaitSignal() = 0;
  // Wakes WaitSignal; cheap and callable from any thread.
  virtual void Signal() = 0;
  // Closes the socket from any thread: pending writes fail, waits wake.
  virtual void Close() = 0;

  // An owning reference, for work that may outlive the handler's call.
  virtual std::shared_ptr<Connection> Share() = 0;
};

// A request handler: the request, its connection and the response the
// server sends when the handler wrote nothing raw.
using Handler = std::function<Task<void>(const Request&, Connection&, Response&)>;

// Runs fn on the thread that runs ctx (another loop, such as the main one)
// and resumes the calling coroutine on its own executor when fn is done,
// without holding an I/O thread meanwhile. An exception from fn is rethrown
// in the caller.
Task<void> CallOn(boost::asio::io_context& ctx, std::function<void()> fn);

}  // namespace vorn::http
