#pragma once

// A small blocking TCP client for tests: real sockets, nothing mocked.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorn::testing {

class RawClient {
 public:
  // Connects to host (an IPv4 or IPv6 literal) and port; rcvbuf > 0 sets
  // SO_RCVBUF before connecting.
  RawClient(uint16_t port, const std::string& host = "127.0.0.1", int rcvbuf = 0) {
    const bool v6 = host.find(':') != std::string::npos;
    fd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    if (rcvbuf > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    int rc;
    if (v6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      ::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
      rc = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    if (rc != 0) {
      ::close(fd_);
      throw std::runtime_error("connect failed");
    }
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  void Send(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      off += static_cast<size_t>(n);
    }
  }

  // Reads until at least min_bytes arrived in total, the peer closed, or
  // the timeout passed; returns what came in this call.
  std::string Read(size_t min_bytes, std::chrono::milliseconds timeout) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    char buf[65536];
    while (out.size() < min_bytes) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      out.append(buf, static_cast<size_t>(n));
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
  int fd_ = -1;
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
