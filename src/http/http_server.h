#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "http/connection.h"

namespace vorn::http {

// An HTTP/1.1 server on the shared I/O pool. It listens on every IPv4 and
// IPv6 address of the port, reads one request per connection, calls the
// handler for GET, HEAD and POST (other methods get 405), sends the
// Response unless the handler wrote raw bytes, and closes the connection.
// An exception that leaves the handler is answered with 500 and its text
// when nothing was written yet.
class HttpServer {
 public:
  struct Limits {
    // A request head (request line and header fields) past this gets 431.
    size_t max_head_bytes = 16 * 1024;
    // A POST body past this gets 413.
    size_t max_body_bytes = 1024 * 1024;
    // A connection that has not sent a whole request by then is closed.
    std::chrono::milliseconds idle_timeout{30000};
  };

  HttpServer();
  // Deactivates and waits for the connections' handlers to end. Not to be
  // called on an I/O thread.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void SetDefaultPort(uint16_t port);
  uint16_t DefaultPort() const;
  void SetHandler(Handler handler);
  void SetLimits(const Limits& limits);

  // Binds and listens; throws std::runtime_error naming the port and the
  // reason when the port cannot be opened. Does nothing when active.
  void Activate();
  // Stops listening and closes every open connection; their handlers end on
  // their own (see WaitIdle).
  void Deactivate();
  void SetActive(bool active);
  bool Active() const;

  // The bound port (useful with default port 0).
  uint16_t LocalPort() const;
  // Connections whose handler is still running.
  int OpenConnections() const;
  // Waits up to timeout for the accept loop and every connection to end.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // Shared with the accept loop and the sessions; defined in the source.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorn::http
