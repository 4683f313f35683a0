#include "http/http_server.h"

#include <utility>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "http/request.h"
#include "http/response.h"
#include "raw_client.h"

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
    dir_ = std::filesystem::temp_directory_path() /
           ("vorn_http_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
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

  const std::string content_ = "0123456789";
  std::filesystem::path dir_;
  std::string file_;
  HttpServer::Limits limits_;
  HttpServer server_;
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
  HttpServer second;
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

}  // namespace
}  // namespace vorn::http
