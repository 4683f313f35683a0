#pragma once

// A small blocking TCP client for tests: real sockets, nothing mocked.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace vorn::testing {

class RawClient {
 public:
  // Connects to host (an IPv4 or IPv6 literal) and port; rcvbuf > 0 sets
  // the receive buffer before connecting.
  RawClient(uint16_t port, const std::string& host = "127.0.0.1", int rcvbuf = 0)
      : socket_(test_support::TestSocket::ConnectTcp(host, port, rcvbuf)) {}

  void Close() { socket_.Close(); }

  void Send(const std::string& data) {
    if (!socket_.SendAll(data)) throw std::runtime_error("send failed");
  }

  // Reads until at least min_bytes arrived in total, the peer closed, or
  // the timeout passed; returns what came in this call.
  std::string Read(size_t min_bytes, std::chrono::milliseconds timeout) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::vector<char> buf(65536);
    while (out.size() < min_bytes) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const long n = socket_.Receive(buf.data(), buf.size(), left);
      if (n < 0) break;
      if (n == 0) {
        closed_ = true;
        break;
      }
      out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
  }
  // Reads until the peer closes (or the timeout passes).
  std::string ReadAll(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return Read(SIZE_MAX, timeout);
  }
  // Whether a read saw the peer close.
  bool PeerClosed() const { return closed_; }

 private:
  test_support::TestSocket socket_;
  bool closed_ = false;
};

// One request on a fresh connection; the whole answer until close.
inline std::string Exchange(uint16_t port, const std::string& request,
                            const std::string& host = "127.0.0.1") {
  RawClient c(port, host);
  c.Send(request);
  return c.ReadAll();
}

// A GET that reads the answer until the server closes, which a server that
// keeps connections does when asked to.
inline std::string Get(uint16_t port, const std::string& target,
                       const std::string& extra_headers = "") {
  return Exchange(port, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                            extra_headers + "\r\n");
}

// Splits an answer into its head (without the blank line) and body.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
  bool HasLine(const std::string& line) const {
    return (head + "\r\n").find("\r\n" + line + "\r\n") != std::string::npos;
  }
};

inline Answer Parse(const std::string& raw) {
  Answer a;
  const size_t end = raw.find("\r\n\r\n");
  a.head = raw.substr(0, end);
  if (end != std::string::npos) a.body = raw.substr(end + 4);
  if (raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(raw.substr(9, 3));
  return a;
}

}  // namespace vorn::testing
