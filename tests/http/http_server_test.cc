#include "http/http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "http/io_pool.h"
#include "http/request.h"
#include "http/response.h"
#include "raw_client.h"
#include "support/test_system.h"

namespace vorn::http {
namespace {

using namespace std::chrono_literals;
using vorn::testing::Get;
using vorn::testing::Parse;
using vorn::testing::RawClient;

// A server on an ephemeral port whose handler does what the path names.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeTempFolder(
        std::string("vorn_http_") +
        ::testing::UnitTest::GetInstance()->current_test_info()->name() + "_");
    ASSERT_FALSE(dir_.empty());
    file_ = (dir_ / "data.bin").string();
    std::ofstream(file_, std::ios::binary) << content_;
    server_.SetHandler([this](const Request& req, Connection& conn, Response& resp) {
      return Handle(req, conn, resp);
    });
    server_.SetLimits(limits_);
  }
  void TearDown() override {
    server_.Deactivate();
    ASSERT_TRUE(server_.WaitIdle(10s));
    std::filesystem::remove_all(dir_);
  }
  void Start() {
    server_.SetLimits(limits_);
    server_.Activate();
    port_ = server_.LocalPort();
  }

  Task<void> Handle(const Request& req, Connection& conn, Response& resp) {
    const std::string& p = req.Path();
    if (p == "/raw") {
      co_await conn.Write("HTTP/1.1 200 OK\r\n\r\n");
      const uint8_t bytes[] = {'a', 'b', 'c'};
      co_await conn.Write(bytes, sizeof(bytes));
      co_await conn.WriteFileRange(file_, 2, 4);
    } else if (p == "/echo") {
      resp.SetContentType("text/plain");
      resp.SetText(req.Method() + "|" + req.Query() + "|" + req.Header("x-test") + "|" +
                   std::to_string(conn.Tag.load()));
    } else if (p == "/throw") {
      throw std::runtime_error("boom happened");
    } else if (p == "/throw-after-write") {
      co_await conn.Write("HTTP/1.1 200 OK\r\n\r\npartial");
      throw std::runtime_error("late");
    } else if (p == "/file") {
      resp.SetHeader("Pragma", "no-cache");
      resp.ServeFile(file_);
    } else if (p == "/range") {
      resp.SetFileRange(file_, 3, 6, static_cast<int64_t>(content_.size()));
    } else if (p == "/big") {
      resp.ServeFile(big_file_);
    } else if (p == "/flood-raw" || p == "/flood-file") {
      // More than any socket buffer holds, for a client that reads nothing.
      try {
        co_await conn.Write("HTTP/1.1 200 OK\r\n\r\n");
        if (p == "/flood-raw") {
          const std::string piece(1 << 20, 'x');
          for (int i = 0; i < 64; ++i) co_await conn.Write(piece);
        } else {
          co_await conn.WriteFileRange(big_file_, 0, kBigSize);
        }
        flood_result_ = "completed";
      } catch (const std::exception&) {
        flood_result_ = "dropped";
      }
    } else if (p == "/missing-file") {
      resp.ServeFile((dir_ / "nope.bin").string());
    } else if (p == "/wait-gone") {
      // Waits for the peer to leave without writing anything.
      for (int i = 0; i < 200 && conn.Connected(); ++i) co_await conn.Sleep(20ms);
      saw_gone_ = !conn.Connected();
    } else if (p == "/wait-signal") {
      waiting_ = &conn;
      co_await conn.WaitSignal();
      resp.SetText("woken");
    } else if (p == "/call-on") {
      std::thread::id ran_on;
      co_await CallOn(other_, [&] { ran_on = std::this_thread::get_id(); });
      std::string error;
      try {
        co_await CallOn(other_, [] { throw std::runtime_error("from the other loop"); });
      } catch (const std::exception& e) {
        error = e.what();
      }
      const bool back_on_io = std::this_thread::get_id() != other_thread_id_;
      resp.SetText(std::string(ran_on == other_thread_id_ ? "other" : "wrong") + "|" + error + "|" +
                   (back_on_io ? "io" : "not-io"));
    } else {
      resp.SetStatus(404);
    }
  }

  // A file past a socket's buffers, with a pattern that shows a shift.
  void MakeBigFile() {
    big_file_ = (dir_ / "big.bin").string();
    std::string data(kBigSize, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    std::ofstream(big_file_, std::ios::binary) << data;
    big_content_ = std::move(data);
  }

  static constexpr int64_t kBigSize = 24 * 1024 * 1024;
  const std::string content_ = "0123456789";
  std::string big_file_;
  std::string big_content_;
  std::atomic<const char*> flood_result_{""};
  std::filesystem::path dir_;
  std::string file_;
  HttpServer::Limits limits_;
  IoPool pool_;
  HttpServer server_{pool_};
  uint16_t port_ = 0;
  std::atomic<bool> saw_gone_{false};
  std::atomic<Connection*> waiting_{nullptr};
  boost::asio::io_context other_;
  std::thread::id other_thread_id_;
};

TEST_F(HttpServerTest, AnswersRequestsAsTheHandlerSays) {
  Start();
  static const struct {
    const char* request;
    int status;
    const char* head_line;  // a line the head must hold ("" for none)
    const char* body;
  } kCases[] = {
      {"GET /raw HTTP/1.1\r\n\r\n", 200, "", "abc2345"},
      {"GET /echo?a=%3A&b HTTP/1.1\r\nX-Test: v1\r\n\r\n", 200, "Content-Type: text/plain",
       "GET|a=%3A&b|v1|0"},
      {"POST /echo?q HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", 200, "Content-Length: 9",
       "POST|q||0"},
      {"GET /throw HTTP/1.1\r\n\r\n", 500, "Connection: close", "boom happened"},
      {"GET /throw-after-write HTTP/1.1\r\n\r\n", 200, "", "partial"},
      {"GET /file HTTP/1.1\r\n\r\n", 200, "Content-Disposition: attachment; filename=data.bin",
       "0123456789"},
      {"GET /range HTTP/1.1\r\n\r\n", 206, "Content-Range: bytes 3-6/10", "3456"},
      {"GET /missing-file HTTP/1.1\r\n\r\n", 500, "", "Cannot open file"},
      {"GET /nothing HTTP/1.1\r\n\r\n", 404, "Content-Length: 13", "404 Not Found"},
      {"PUT /echo HTTP/1.1\r\n\r\n", 405, "Allow: GET, HEAD, POST", "405 Method Not Allowed"},
      {"DELETE /echo HTTP/1.1\r\n\r\n", 405, "", ""},
      {"GARBAGE\r\n\r\n", 400, "", ""},
  };
  for (const auto& c : kCases) {
    const auto a = Parse(vorn::testing::Exchange(port_, c.request));
    EXPECT_EQ(a.status, c.status) << c.request;
    if (*c.head_line) {
      EXPECT_TRUE(a.HasLine(c.head_line)) << c.request << "\n" << a.head;
    }
    EXPECT_NE(a.body.find(c.body), std::string::npos) << c.request << "\n" << a.body;
    // An error answer names no folder of the server's.
    EXPECT_EQ(a.body.find(dir_.string()), std::string::npos) << c.request << "\n" << a.body;
  }
}

TEST_F(HttpServerTest, HeadGetsTheLengthWithoutTheBody) {
  Start();
  const auto a = Parse(vorn::testing::Exchange(port_, "HEAD /file HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.HasLine("Content-Length: 10")) << a.head;
  EXPECT_EQ(a.body, "");
}

TEST_F(HttpServerTest, FileResponsesKeepHeaderValuesOnOneLine) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows file names cannot hold CR or LF, so no file name can carry a header";
#endif
  std::ofstream((dir_ / "evil\r\nX-Injected: 1").string()) << "x";
  server_.SetHandler([this](const Request&, Connection&, Response& resp) -> Task<void> {
    resp.ServeFile((dir_ / "evil\r\nX-Injected: 1").string());
    co_return;
  });
  Start();
  const auto a = Parse(Get(port_, "/"));
  EXPECT_EQ(a.status, 200);
  EXPECT_FALSE(a.HasLine("X-Injected: 1")) << a.head;
}

TEST_F(HttpServerTest, OversizedRequestHeadIsRefused) {
  limits_.max_head_bytes = 4096;
  Start();
  const std::string big(8000, 'a');
  const auto a =
      Parse(vorn::testing::Exchange(port_, "GET /echo HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n"));
  EXPECT_EQ(a.status, 431);
  // A head just under the bound is served.
  const auto ok = Parse(vorn::testing::Exchange(
      port_, "GET /echo HTTP/1.1\r\nX-Big: " + std::string(3000, 'a') + "\r\n\r\n"));
  EXPECT_EQ(ok.status, 200);
}

TEST_F(HttpServerTest, IdleConnectionIsClosedWithoutBlockingOthers) {
  limits_.idle_timeout = 300ms;
  Start();
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 50; ++i) idle.push_back(std::make_unique<RawClient>(port_));
  // Half a request is no more than silence.
  idle[0]->Send("GET /echo HTTP/1.1\r\n");
  const auto a = Parse(Get(port_, "/echo?busy"));
  EXPECT_EQ(a.body, "GET|busy||0");
  const auto start = std::chrono::steady_clock::now();
  for (auto& c : idle) {
    EXPECT_EQ(c->ReadAll(5s), "");
    EXPECT_TRUE(c->PeerClosed());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  for (int i = 0; i < 500 && server_.OpenConnections() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_.OpenConnections(), 0);
}

TEST_F(HttpServerTest, BindFailureOnAUsedPortThrowsAtActivation) {
  Start();
  HttpServer second(pool_);
  second.SetDefaultPort(port_);
  try {
    second.Activate();
    FAIL() << "bound a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(port_)), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.Active());
}

TEST_F(HttpServerTest, ServesIpv4AndIpv6Loopback) {
  Start();
  for (const char* host : {"127.0.0.1", "::1"}) {
    const auto a = Parse(vorn::testing::Exchange(port_, "GET /echo?h HTTP/1.1\r\n\r\n", host));
    EXPECT_EQ(a.status, 200) << host;
    EXPECT_EQ(a.body, "GET|h||0") << host;
  }
}

TEST_F(HttpServerTest, ConnectedTurnsFalseWhenThePeerLeaves) {
  Start();
  {
    RawClient c(port_);
    c.Send("GET /wait-gone HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(100ms);
  }
  for (int i = 0; i < 200 && !saw_gone_; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(saw_gone_);
}

TEST_F(HttpServerTest, SignalFromAnotherThreadWakesTheHandler) {
  Start();
  RawClient c(port_);
  c.Send("GET /wait-signal HTTP/1.1\r\n\r\n");
  for (int i = 0; i < 500 && !waiting_; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_NE(waiting_.load(), nullptr);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(c.Read(1, 100ms), "");  // still waiting
  waiting_.load()->Signal();
  EXPECT_EQ(Parse(c.ReadAll(5s)).body, "woken");
}

TEST_F(HttpServerTest, CallOnRunsOnTheOtherLoopAndCarriesItsError) {
  auto work = boost::asio::make_work_guard(other_);
  std::thread other([this] { other_.run(); });
  other_thread_id_ = other.get_id();
  Start();
  EXPECT_EQ(Parse(Get(port_, "/call-on")).body, "other|from the other loop|io");
  work.reset();
  other.join();
}

TEST_F(HttpServerTest, DeactivateClosesOpenConnections) {
  Start();
  RawClient c(port_);
  c.Send("GET /wait-signal HTTP/1.1\r\n\r\n");
  for (int i = 0; i < 500 && !waiting_; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server_.OpenConnections(), 1);
  server_.Deactivate();
  EXPECT_TRUE(server_.WaitIdle(5s));
  EXPECT_FALSE(server_.Active());
  EXPECT_THROW(RawClient late(port_), std::runtime_error);
}

// Reads answers one by one from a connection that may carry several.
class AnswerReader {
 public:
  explicit AnswerReader(RawClient& c) : c_(c) {}
  // The next answer (its body sized by Content-Length, none for HEAD); ""
  // when the connection ends first.
  std::string Next(bool head_only = false, std::chrono::milliseconds timeout = 10s) {
    size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!More(timeout)) return "";
    }
    const auto a = Parse(pending_.substr(0, head_end + 4));
    const size_t at = a.head.find("Content-Length: ");
    const size_t length =
        at == std::string::npos || head_only ? 0 : std::stoul(a.head.substr(at + 16));
    while (pending_.size() < head_end + 4 + length) {
      if (!More(timeout)) return "";
    }
    std::string answer = pending_.substr(0, head_end + 4 + length);
    pending_.erase(0, answer.size());
    return answer;
  }

 private:
  bool More(std::chrono::milliseconds timeout) {
    const std::string more = c_.Read(1, timeout);
    pending_ += more;
    return !more.empty();
  }
  RawClient& c_;
  std::string pending_;
};

std::string ReadAnswer(RawClient& c, std::chrono::milliseconds timeout = 10s,
                       bool head_only = false) {
  return AnswerReader(c).Next(head_only, timeout);
}

TEST_F(HttpServerTest, PersistentConnectionsFollowTheClientsWish) {
  static const struct {
    bool server_keeps;
    const char* request;
    bool kept;
  } kCases[] = {
      {true, "GET /echo?1 HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {true, "GET /echo?1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", false},
      {true, "GET /echo?1 HTTP/1.0\r\n\r\n", false},
      {true, "GET /echo?1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
      {true, "HEAD /file HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {true, "GET /file HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {true, "GET /range HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {true, "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n", true},
      {true, "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", true},
      // Raw bytes carry no length: the connection ends with them.
      {true, "GET /raw HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {true, "GET /throw HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {true, "PUT /echo HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {false, "GET /echo?1 HTTP/1.1\r\nHost: x\r\n\r\n", false},
      {false, "GET /echo?1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", false},
  };
  limits_.keep_alive = true;
  Start();
  for (const auto& c : kCases) {
    limits_.keep_alive = c.server_keeps;
    server_.SetLimits(limits_);
    RawClient client(port_);
    client.Send(c.request);
    const bool head_only = std::string(c.request).rfind("HEAD", 0) == 0;
    const std::string first = c.kept ? ReadAnswer(client, 10s, head_only) : client.ReadAll();
    const auto a = Parse(first);
    EXPECT_NE(a.status, 0) << c.request;
    EXPECT_TRUE(a.HasLine(c.kept ? "Connection: keep-alive" : "Connection: close") ||
                (!c.kept && a.head.find("Connection:") == std::string::npos))
        << c.request << "\n"
        << a.head;
    if (c.kept) {
      client.Send("GET /echo?second HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(Parse(ReadAnswer(client)).body, "GET|second||0") << c.request;
    } else {
      EXPECT_TRUE(client.PeerClosed()) << c.request;
    }
  }
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrderWithWholeFiles) {
  MakeBigFile();
  limits_.keep_alive = true;
  Start();
  RawClient c(port_);
  c.Send(
      "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /echo?after HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /range HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  AnswerReader answers(c);
  const auto big = Parse(answers.Next(false, 30s));
  EXPECT_EQ(big.status, 200);
  EXPECT_TRUE(big.body == big_content_) << "body of " << big.body.size() << " bytes differs";
  EXPECT_EQ(Parse(answers.Next()).body, "GET|after||0");
  const auto last = Parse(answers.Next());
  EXPECT_EQ(c.ReadAll(5s), "");
  EXPECT_EQ(last.body, "3456");
  EXPECT_TRUE(last.HasLine("Connection: close")) << last.head;
  EXPECT_TRUE(c.PeerClosed());
}

TEST_F(HttpServerTest, PersistentConnectionEndsAfterMaxRequestsOrWhenIdle) {
  limits_.keep_alive = true;
  limits_.max_requests = 3;
  limits_.keep_alive_timeout = 300ms;
  Start();
  RawClient c(port_);
  for (int i = 1; i <= 3; ++i) {
    c.Send("GET /echo?" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto a = Parse(ReadAnswer(c));
    EXPECT_EQ(a.body, "GET|" + std::to_string(i) + "||0");
    EXPECT_TRUE(a.HasLine(i < 3 ? "Connection: keep-alive" : "Connection: close")) << a.head;
  }
  EXPECT_EQ(c.ReadAll(5s), "");
  EXPECT_TRUE(c.PeerClosed());

  RawClient idle(port_);
  idle.Send("GET /echo?x HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(Parse(ReadAnswer(idle)).body, "GET|x||0");
  EXPECT_EQ(idle.ReadAll(5s), "");  // closed by the server, not by the wait
  EXPECT_TRUE(idle.PeerClosed());
}

TEST_F(HttpServerTest, RequestBodiesPastTheBoundAreRefused) {
  Start();
  static const struct {
    std::string request;
    int status;
  } kCases[] = {
      {"POST /echo HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'b'), 200},
      {"POST /echo HTTP/1.1\r\nContent-Length: 65537\r\n\r\n" + std::string(65537, 'b'), 413},
      {"POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n" +
           std::string(65537, 'b') + "\r\n0\r\n\r\n",
       413},
  };
  for (const auto& c : kCases) {
    RawClient client(port_);
    client.Send(c.request);
    const auto a = Parse(client.ReadAll());
    EXPECT_EQ(a.status, c.status) << c.request.substr(0, 60);
    if (c.status == 413) {
      EXPECT_EQ(a.body, "413 Payload Too Large");
      EXPECT_TRUE(client.PeerClosed());
    }
  }
}

TEST_F(HttpServerTest, ConnectionsOverTheCapAreRefusedAndTheOpenOnesGoOn) {
  limits_.max_connections = 3;
  limits_.keep_alive = true;
  Start();
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 3; ++i) open.push_back(std::make_unique<RawClient>(port_));
  for (int i = 0; i < 500 && server_.OpenConnections() < 3; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server_.OpenConnections(), 3);
  for (int round = 0; round < 2; ++round) {
    const auto a = Parse(Get(port_, "/echo?over"));
    EXPECT_EQ(a.status, 503);
    EXPECT_EQ(a.body, "Too many connections");
    EXPECT_TRUE(a.HasLine("Connection: close")) << a.head;
  }
  // Idle persistent connections count as much as busy ones, and stay served.
  for (auto& c : open) {
    c->Send("GET /echo?open HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(Parse(ReadAnswer(*c)).body, "GET|open||0");
  }
  open.pop_back();
  for (int i = 0; i < 500 && server_.OpenConnections() > 2; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(Parse(Get(port_, "/echo?again", "Connection: close\r\n")).body, "GET|again||0");
}

TEST_F(HttpServerTest, WriterThatGetsNoByteAcceptedIsDropped) {
  MakeBigFile();
  limits_.send_timeout = 300ms;
  Start();
  for (const char* path : {"/flood-raw", "/flood-file"}) {
    flood_result_ = "";
    RawClient c(port_, "127.0.0.1", 4096);
    c.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    for (int i = 0; i < 1000 && !*flood_result_.load(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_STREQ(flood_result_.load(), "dropped") << path;
  }
  for (int i = 0; i < 500 && server_.OpenConnections() > 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(server_.OpenConnections(), 0);
}

TEST_F(HttpServerTest, SlowReaderThatKeepsTakingBytesIsNotDropped) {
  MakeBigFile();
  limits_.send_timeout = 1s;
  Start();
  RawClient c(port_, "127.0.0.1", 4096);
  c.Send("GET /flood-file HTTP/1.1\r\nHost: x\r\n\r\n");
  // Each pause is well under the timeout; the whole transfer takes longer.
  size_t got = 0;
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < 2500ms) {
    got += c.Read(1, 1s).size();
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GT(got, 0u);
  EXPECT_STREQ(flood_result_.load(), "");
  c.Close();
  for (int i = 0; i < 1000 && !*flood_result_.load(); ++i) std::this_thread::sleep_for(10ms);
}

}  // namespace
}  // namespace vorn::http
