#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "http/connection.h"

namespace vorn::http {

// An HTTP/1.1 server on the shared I/O pool. It listens on every IPv4 and
// IPv6 address of the port, reads a request, calls the handler for GET,
// HEAD and POST (other methods get 405) and sends the Response unless the
// handler wrote raw bytes. Then it closes the connection, or, with
// keep_alive set and a client that asks for it, reads the next request on
// it. An exception that leaves the handler is answered with 500 and its
// text when nothing was written yet.
class HttpServer {
 public:
  struct Limits {
    // A request head (request line and header fields) past this gets 431.
    size_t max_head_bytes = 16 * 1024;
    // A request body is read and dropped up to this; a longer one gets 413
    // and the connection is closed.
    size_t max_body_bytes = 64 * 1024;
    // A connection that has not sent a whole request by then is closed.
    std::chrono::milliseconds idle_timeout{30000};
    // Open connections (every accepted one, idle or busy); one more is
    // answered 503 "Too many connections" and closed. 0: no cap.
    int max_connections = 0;
    // A write that gets no byte accepted for this long closes the
    // connection; 0: no limit. A handler may change it for its connection.
    std::chrono::milliseconds send_timeout{0};
    // Persistent connections: after a Response (not after raw writes), the
    // next request is read on the same connection when the client keeps it
    // (HTTP/1.1 unless "Connection: close"; HTTP/1.0 with "Connection:
    // keep-alive"), up to max_requests per connection, closing it when no
    // request starts within keep_alive_timeout.
    bool keep_alive = false;
    std::chrono::milliseconds keep_alive_timeout{15000};
    int max_requests = 1000;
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
  // Connections accepted and not yet closed (over-cap ones not counted).
  int OpenConnections() const;
  // Waits up to timeout for the accept loop and every connection to end.
  bool WaitIdle(std::chrono::milliseconds timeout);

  // Shared with the accept loop and the sessions; defined in the source.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vorn::http
