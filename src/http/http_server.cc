#include "http/http_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "http/io_pool.h"
#include "http/request.h"
#include "http/response.h"
#include "http/socket_connection.h"
#include "platform/file_system.h"

namespace vorn::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct HttpServer::State {
  mutable std::mutex mutex;
  std::condition_variable idle;
  Handler handler;
  Limits limits;
  uint16_t port = 0;
  uint16_t bound_port = 0;
  bool active = false;
  int running = 0;  // accept loops, sessions and refusals not yet ended
  int sessions = 0;
  int refusing = 0;  // connections over the cap being answered 503
  std::vector<std::shared_ptr<tcp::acceptor>> acceptors;
  std::set<std::shared_ptr<SocketConnection>> connections;

  // counted: a session (not a refusal).
  void Leave(const std::shared_ptr<SocketConnection>& conn, bool counted) {
    std::lock_guard lock(mutex);
    if (conn) {
      connections.erase(conn);
      --(counted ? sessions : refusing);
    }
    if (--running == 0) idle.notify_all();
  }
};

namespace {

using Limits = HttpServer::Limits;

// Connections over the cap answered at once; past this they are closed
// without an answer.
constexpr int kMaxRefusing = 64;

// Files up to this size are sent with their head in one write.
constexpr int64_t kSmallFile = 16 * 1024;

// Keeps header values on one line whatever a handler put into them.
std::string OneLine(std::string value) {
  for (char& c : value) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

std::string BuildHead(const Response& resp, int64_t length, const std::string& disposition,
                      bool keep_alive) {
  std::string head = "HTTP/1.1 " + std::to_string(resp.Status()) + " " +
                     Response::ReasonPhrase(resp.Status()) + "\r\n";
  std::string type = resp.ContentType();
  if (type.empty() && resp.Body() == Response::BodyKind::kText) {
    type = "text/plain; charset=utf-8";
  }
  if (!type.empty()) head += "Content-Type: " + OneLine(type) + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (resp.Body() == Response::BodyKind::kFileRange) {
    head += "Content-Range: bytes " + std::to_string(resp.RangeFirst()) + "-" +
            std::to_string(resp.RangeLast()) + "/" + std::to_string(resp.RangeTotal()) + "\r\n";
  }
  if (!disposition.empty()) {
    head += std::string("Content-Disposition: ") + (resp.ShowInline() ? "inline" : "attachment") +
            "; filename=" + OneLine(disposition) + "\r\n";
  }
  for (const auto& [name, value] : resp.ExtraHeaders()) {
    head += OneLine(name) + ": " + OneLine(value) + "\r\n";
  }
  if (!resp.CacheControl().empty()) {
    head += "Cache-control: " + OneLine(resp.CacheControl()) + "\r\n";
  }
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

// Error texts may reach a client in a 500 answer: they name the file, never
// the folders it lies in.
std::string FileNameOf(const std::string& path) {
  return path.substr(path.find_last_of(platform::kFileNameDelimiters) + 1);
}

unique_fd OpenRegularFile(const std::string& path, int64_t* size) {
  unique_fd fd(platform::OpenForReading(path));
  if (!fd) {
    throw std::runtime_error("Cannot open file \"" + FileNameOf(path) +
                             "\": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw std::runtime_error("Cannot open file \"" + FileNameOf(path) + "\": not a regular file");
  }
  *size = st.st_size;
  return fd;
}

// The head and length bytes of fd from its position, in as few packets as
// they fill.
Task<void> SendHeadAndFile(SocketConnection& conn, std::string head, int fd, int64_t length) {
  if (length <= kSmallFile) {
    // A playlist: one write of head and body costs less than a cork.
    const size_t at = head.size();
    head.resize(at + static_cast<size_t>(length));
    int64_t got = 0;
    while (got < length) {
      const ssize_t n = ::read(fd, head.data() + at + got, static_cast<size_t>(length - got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("The file ended before its length");
      got += n;
    }
    co_await conn.Write(head);
    co_return;
  }
  conn.Cork(true);
  co_await conn.Write(head);
  const int64_t sent = length > 0 ? co_await conn.WriteFrom(fd, length) : 0;
  conn.Cork(false);
  if (sent != length) {
    // The head promised more: the connection cannot carry another answer.
    throw std::runtime_error("The file ended before its length");
  }
}

// Sends a Response that carries a file: opens it first so that a failure
// still becomes a 500 before anything went out.
Task<void> SendFileResponse(SocketConnection& conn, const Response& resp, bool head_only,
                            bool keep_alive) {
  int64_t size = 0;
  const unique_fd fd = OpenRegularFile(resp.FilePath(), &size);
  if (resp.Body() == Response::BodyKind::kWholeFile) {
    const std::string name = FileNameOf(resp.FilePath());
    co_await SendHeadAndFile(conn, BuildHead(resp, size, name, keep_alive), fd.get(),
                             head_only ? 0 : size);
    co_return;
  }
  const int64_t length = std::max<int64_t>(0, resp.RangeLast() - resp.RangeFirst() + 1);
  if (::lseek(fd.get(), resp.RangeFirst(), SEEK_SET) < 0) {
    throw std::runtime_error("Cannot seek in \"" + FileNameOf(resp.FilePath()) + "\"");
  }
  co_await SendHeadAndFile(conn, BuildHead(resp, length, "", keep_alive), fd.get(),
                           head_only ? 0 : length);
}

Task<void> SendResponse(SocketConnection& conn, const Response& resp, bool head_only,
                        bool keep_alive = false) {
  if (resp.Body() == Response::BodyKind::kFileRange ||
      resp.Body() == Response::BodyKind::kWholeFile) {
    co_await SendFileResponse(conn, resp, head_only, keep_alive);
    co_return;
  }
  Response sent = resp;
  if (sent.Body() == Response::BodyKind::kNone && sent.Status() >= 400) {
    sent.SetText(Response::StandardText(sent.Status()));
  }
  const std::string& body = sent.Text();
  std::string out = BuildHead(sent, static_cast<int64_t>(body.size()), "", keep_alive);
  if (!head_only) out += body;
  co_await conn.Write(out);
}

Task<void> SendStatus(SocketConnection& conn, int status, std::string text, bool head_only) {
  Response resp;
  resp.SetStatus(status);
  resp.SetText(std::move(text));
  if (status == 405) resp.SetHeader("Allow", "GET, HEAD, POST");
  co_await SendResponse(conn, resp, head_only);
}

int StatusForReadError(const boost::system::error_code& ec) {
  if (ec == beast::http::error::header_limit) return 431;
  if (ec == beast::http::error::body_limit) return 413;
  if (ec == beast::http::error::end_of_stream || ec == asio::error::operation_aborted ||
      ec == asio::error::bad_descriptor || ec == asio::error::connection_reset ||
      ec == asio::error::eof) {
    return 0;  // gone or timed out: nobody to answer
  }
  return 400;
}

Request ToRequest(const beast::http::request<beast::http::string_body>& msg) {
  Request req(std::string(msg.method_string()), std::string(msg.target()));
  for (const auto& field : msg) {
    req.AddHeader(std::string(field.name_string()), std::string(field.value()));
  }
  return req;
}

// Answers after a handler's call: whether the connection may carry the next
// request (the whole Response went out; nothing raw, nothing failed).
Task<bool> CallHandler(HttpServer::State& state, SocketConnection& conn, const Request& req,
                       bool keep_alive) {
  const bool head_only = req.Method() == "HEAD";
  Response resp;
  std::string error;
  bool failed = false;
  try {
    co_await state.handler(req, conn, resp);
  } catch (const std::exception& e) {
    failed = true;
    error = e.what();
  } catch (...) {
    failed = true;
    error = "Unknown error";
  }
  if (conn.Written() || !conn.Connected()) co_return false;
  if (!failed) {
    try {
      co_await SendResponse(conn, resp, head_only, keep_alive);
      co_return keep_alive;
    } catch (const std::exception& e) {
      if (conn.Written()) co_return false;
      error = e.what();
    }
  }
  co_await SendStatus(conn, 500, error, head_only);
  co_return false;
}

// Closes after an answer to a request that was not read to its end: the
// unread bytes are taken in first for a while, so that the close does not
// reset the connection before the client has read the answer.
Task<void> LingeringClose(SocketConnection& conn) {
  boost::system::error_code ec;
  conn.Socket().shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer deadline(conn.Socket().get_executor(), std::chrono::seconds(2));
  deadline.async_wait([self = conn.shared_from_this()](const boost::system::error_code& e) {
    if (!e) self->CloseNow();
  });
  std::array<char, 4096> sink;
  size_t drained = 0;
  while (!ec && drained < 1024 * 1024) {
    drained += co_await conn.Socket().async_read_some(
        asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
  }
  deadline.cancel();
}

// Reads one request into req (the parser and what it holds are gone when
// this returns); 0 when one came, else the status to answer (-1: none).
Task<int> ReadRequest(SocketConnection& conn, beast::flat_buffer& buffer, const Limits& limits,
                      std::chrono::milliseconds timeout, Request& req, bool& keep_alive) {
  beast::http::request_parser<beast::http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(limits.max_head_bytes));
  parser.body_limit(limits.max_body_bytes);

  conn.BeginRead(timeout);
  boost::system::error_code ec;
  co_await beast::http::async_read(conn.Socket(), buffer, parser,
                                   asio::redirect_error(asio::use_awaitable, ec));
  conn.EndRead();
  if (ec) {
    const int status = StatusForReadError(ec);
    co_return status != 0 && conn.Connected() ? status : -1;
  }
  keep_alive = parser.get().keep_alive();
  req = ToRequest(parser.get());
  co_return 0;
}

Task<void> ServeConnection(std::shared_ptr<HttpServer::State> state,
                           std::shared_ptr<SocketConnection> conn, Limits limits) {
  conn->SetSendTimeout(limits.send_timeout);
  beast::flat_buffer buffer;
  for (int served = 0;; ++served) {
    Request req;
    bool client_keeps = false;
    const auto timeout = served == 0 ? limits.idle_timeout : limits.keep_alive_timeout;
    const int status = co_await ReadRequest(*conn, buffer, limits, timeout, req, client_keeps);
    if (status < 0) co_return;
    if (status > 0) {
      // The rest of the request was not read: no next request can follow.
      co_await SendStatus(*conn, status, Response::StandardText(status), false);
      co_await LingeringClose(*conn);
      co_return;
    }
    if (req.Method() != "GET" && req.Method() != "HEAD" && req.Method() != "POST") {
      co_await SendStatus(*conn, 405, Response::StandardText(405), false);
      co_return;
    }
    if (req.Path().find('\0') != std::string::npos) {
      co_await SendStatus(*conn, 400, Response::StandardText(400), false);
      co_return;
    }
    const bool keep = limits.keep_alive && client_keeps && served + 1 < limits.max_requests;
    if (!limits.keep_alive) {
      // One request per connection: what was read for it is no longer
      // needed while a stream may run for hours.
      buffer.clear();
      buffer.shrink_to_fit();
      conn->StartMonitor();
    }
    conn->NextRequest();
    if (!co_await CallHandler(*state, *conn, req, keep)) co_return;
  }
}

Task<void> Session(std::shared_ptr<HttpServer::State> state, std::shared_ptr<SocketConnection> conn,
                   Limits limits) {
  try {
    co_await ServeConnection(state, conn, limits);
  } catch (const std::exception&) {
    // A failed write while answering: the peer is gone, nothing to tell.
  }
  boost::system::error_code ec;
  conn->Socket().shutdown(tcp::socket::shutdown_send, ec);
  conn->CloseNow();
  state->Leave(conn, true);
}

// A connection over the cap: told so, and closed; the open ones go on.
Task<void> Refuse(std::shared_ptr<HttpServer::State> state,
                  std::shared_ptr<SocketConnection> conn) {
  try {
    conn->SetSendTimeout(std::chrono::seconds(2));
    co_await SendStatus(*conn, 503, "Too many connections", false);
    co_await LingeringClose(*conn);
  } catch (const std::exception&) {
  }
  conn->CloseNow();
  state->Leave(conn, false);
}

bool Retryable(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec.value() == ENFILE || ec.value() == EPROTO || ec.value() == EPERM;
}

Task<void> AcceptLoop(std::shared_ptr<HttpServer::State> state,
                      std::shared_ptr<tcp::acceptor> acceptor) {
  asio::io_context& io = IoPool::Instance().Context();
  for (;;) {
    tcp::socket socket(asio::make_strand(io));
    boost::system::error_code ec;
    co_await acceptor->async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (!acceptor->is_open() || !Retryable(ec)) break;
      // Out of descriptors or similar: give the others time to end.
      asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    auto conn = std::make_shared<SocketConnection>(std::move(socket));
    Limits limits;
    bool refuse = false;
    {
      std::lock_guard lock(state->mutex);
      if (!state->active) {
        conn->CloseNow();
        continue;
      }
      limits = state->limits;
      refuse = limits.max_connections > 0 && state->sessions >= limits.max_connections;
      if (refuse && state->refusing >= kMaxRefusing) {
        // A flood: not even an answer.
        conn->CloseNow();
        continue;
      }
      state->connections.insert(conn);
      ++(refuse ? state->refusing : state->sessions);
      ++state->running;
    }
    if (refuse) {
      asio::co_spawn(conn->Socket().get_executor(), Refuse(state, conn), asio::detached);
    } else {
      asio::co_spawn(conn->Socket().get_executor(), Session(state, conn, limits), asio::detached);
    }
  }
  state->Leave(nullptr, true);
}

std::shared_ptr<tcp::acceptor> OpenAcceptor(uint16_t port) {
  auto acceptor = std::make_shared<tcp::acceptor>(asio::make_strand(IoPool::Instance().Context()));
  boost::system::error_code ec;
  tcp::endpoint endpoint(tcp::v6(), port);
  acceptor->open(endpoint.protocol(), ec);
  if (!ec) {
    // One dual-stack socket serves IPv4 (as mapped addresses) and IPv6.
    acceptor->set_option(asio::ip::v6_only(false), ec);
  }
  if (ec) {
    // No IPv6 on this system: IPv4 alone.
    boost::system::error_code ignored;
    acceptor->close(ignored);
    endpoint = tcp::endpoint(tcp::v4(), port);
    acceptor->open(endpoint.protocol(), ec);
  }
  if (!ec) acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor->bind(endpoint, ec);
  if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    throw std::runtime_error("Could not bind socket to port " + std::to_string(port) + ": " +
                             ec.message());
  }
  return acceptor;
}

}  // namespace

HttpServer::HttpServer() : state_(std::make_shared<State>()) {}

HttpServer::~HttpServer() {
  Deactivate();
  WaitIdle(std::chrono::milliseconds::max());
}

void HttpServer::SetDefaultPort(uint16_t port) {
  std::lock_guard lock(state_->mutex);
  state_->port = port;
}

uint16_t HttpServer::DefaultPort() const {
  std::lock_guard lock(state_->mutex);
  return state_->port;
}

void HttpServer::SetHandler(Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->handler = std::move(handler);
}

void HttpServer::SetLimits(const Limits& limits) {
  std::lock_guard lock(state_->mutex);
  state_->limits = limits;
}

void HttpServer::Activate() {
  std::lock_guard lock(state_->mutex);
  if (state_->active) return;
  auto acceptor = OpenAcceptor(state_->port);
  state_->bound_port = acceptor->local_endpoint().port();
  state_->acceptors = {acceptor};
  state_->active = true;
  ++state_->running;
  asio::co_spawn(acceptor->get_executor(), AcceptLoop(state_, acceptor), asio::detached);
}

void HttpServer::Deactivate() {
  std::lock_guard lock(state_->mutex);
  state_->active = false;
  for (auto& acceptor : state_->acceptors) {
    asio::post(acceptor->get_executor(), [acceptor] {
      boost::system::error_code ec;
      acceptor->close(ec);
    });
  }
  state_->acceptors.clear();
  for (const auto& conn : state_->connections) conn->Close();
}

void HttpServer::SetActive(bool active) {
  if (active) {
    Activate();
  } else {
    Deactivate();
  }
}

bool HttpServer::Active() const {
  std::lock_guard lock(state_->mutex);
  return state_->active;
}

uint16_t HttpServer::LocalPort() const {
  std::lock_guard lock(state_->mutex);
  return state_->bound_port;
}

int HttpServer::OpenConnections() const {
  std::lock_guard lock(state_->mutex);
  return state_->sessions;
}

bool HttpServer::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  auto done = [this] { return state_->running == 0; };
  if (timeout == std::chrono::milliseconds::max()) {
    state_->idle.wait(lock, done);
    return true;
  }
  return state_->idle.wait_for(lock, timeout, done);
}

}  // namespace vorn::http
