#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "encoder_fixture.h"
#include "media/ff_encoder.h"
#include "support/test_host.h"

namespace vorn::media {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using testing::EncoderFixture;

double Seconds(steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Decoding times of the first video stream of a file, in seconds.
std::vector<double> VideoDts(const std::string& file) {
  int code = 0;
  const std::string text = testing::RunTool(
      "ffprobe", "-v error -select_streams v:0 -show_entries packet=dts_time -of csv=p=0", {file},
      &code);
  std::vector<double> times;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
  }
  return times;
}

// A port on 127.0.0.1 that nobody listens on at the moment.
int FreeUdpPort() { return test_support::FreeUdpPort(); }

// Sends a file over UDP again and again, about as fast as it plays, until
// told to stop: a live channel that can go silent.
class UdpFeeder {
 public:
  UdpFeeder(const std::string& file, int port) {
    std::ifstream in(file, std::ios::binary);
    data_.assign(std::istreambuf_iterator<char>(in), {});
    thread_ = std::thread([this, port] { Run(port); });
  }
  ~UdpFeeder() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run(int port) {
    test_support::TestSocket socket = test_support::TestSocket::BindUdp();
    constexpr size_t kDatagram = 188 * 7;
    // The sample plays 5 s; its datagrams are spread over about that.
    const auto pause =
        std::chrono::microseconds(5'000'000 / std::max<size_t>(1, data_.size() / kDatagram));
    size_t at = 0;
    while (!stop_) {
      const size_t n = std::min(kDatagram, data_.size() - at);
      socket.SendTo(static_cast<uint16_t>(port), std::string_view(data_.data() + at, n));
      at = (at + n) % data_.size();
      std::this_thread::sleep_for(pause);
    }
  }

  std::vector<char> data_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class EncoderResilienceTest : public EncoderFixture {
 protected:
  // Copies an input into a transport stream file and returns the video
  // decoding times found in it.
  std::vector<double> CopyToFile(const std::string& input, const std::string& input_options = "") {
    EXPECT_EQ(encoder_.AddTask(input, {input_options}), 0) << encoder_.LastErrMsg();
    const std::string file = Out("copy.ts");
    EXPECT_TRUE(encoder_.SetOutput(0, file, {"-c copy -f mpegts"}));
    EXPECT_TRUE(RunToEnd());
    EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
    return VideoDts(file);
  }

  static void ExpectContinuous(const std::vector<double>& dts, double expected_span) {
    ASSERT_GT(dts.size(), 10u);
    for (size_t i = 1; i < dts.size(); ++i) {
      ASSERT_GT(dts[i], dts[i - 1]) << "packet " << i;
      ASSERT_LT(dts[i] - dts[i - 1], 1.0) << "gap at packet " << i;
    }
    EXPECT_NEAR(dts.back() - dts.front(), expected_span, 0.5);
  }
};

TEST_F(EncoderResilienceTest, CarriesOnOverThe33BitWrap) {
  // 2^33 ticks of 90 kHz are 95443.7 s: this input wraps after ~2 s.
  const std::string input = Out("wrap.ts");
  ASSERT_TRUE(testing::MakeSampleTs(input, 5, "-output_ts_offset 95440"));
  ExpectContinuous(CopyToFile(input), 4.96);
}

TEST_F(EncoderResilienceTest, JoinsAcrossClockJumps) {
  struct JumpCase {
    const char* first_offset;
    const char* second_offset;
  };
  static const JumpCase kCases[] = {
      {"0", "1000"},    // forward jump
      {"1000", "0"},    // backward jump
      {"95000", "20"},  // a restarted encoder upstream
  };
  for (const JumpCase& c : kCases) {
    const std::string a = Out("a.ts"), b = Out("b.ts"), joined = Out("j.ts");
    ASSERT_TRUE(testing::MakeSampleTs(a, 3, std::string("-output_ts_offset ") + c.first_offset));
    ASSERT_TRUE(testing::MakeSampleTs(b, 3, std::string("-output_ts_offset ") + c.second_offset));
    ASSERT_TRUE(testing::JoinFiles({a, b}, joined));
    terminations_ = 0;
    encoder_.ClearTasks();
    SCOPED_TRACE(std::string(c.first_offset) + " -> " + c.second_offset);
    ExpectContinuous(CopyToFile(joined), 5.96);
  }
}

TEST_F(EncoderResilienceTest, LoopsTheInputOnOneTimeline) {
  ExpectContinuous(CopyToFile(sample_, "-stream_loop 1"), 9.96);
}

TEST_F(EncoderResilienceTest, UnreachableInputFailsAfterTheReadTimeout) {
  encoder_.ReadTimeout = 1000;
  const auto begun = steady_clock::now();
  EXPECT_LT(encoder_.AddTask("udp://127.0.0.1:" + std::to_string(FreeUdpPort()), {""}), 0);
  const double waited = Seconds(steady_clock::now() - begun);
  EXPECT_GT(waited, 0.8);
  EXPECT_LT(waited, 5.0);
  EXPECT_NE(encoder_.LastErrMsg().find("Connection timed out"), std::string::npos)
      << encoder_.LastErrMsg();
  EXPECT_EQ(encoder_.TasksCount(), 0);
}

TEST_F(EncoderResilienceTest, StalledInputEndsTheTaskWithItsReason) {
  encoder_.ReadTimeout = 1000;
  const int port = FreeUdpPort();
  UdpFeeder feeder(sample_, port);
  ASSERT_EQ(encoder_.AddTask("udp://127.0.0.1:" + std::to_string(port), {""}), 0)
      << encoder_.LastErrMsg();
  auto out = MakeAdapter();
  ASSERT_TRUE(encoder_.SetOutput(0, &out->adapter, "1;.ts", {"-c copy"}));
  ASSERT_TRUE(encoder_.Start(1));
  // The feeder repeats its file, so the channel's clock jumps back every
  // 5 s; the task must carry on through that.
  pump_.RunUntil([this] { return terminations_ > 0; }, milliseconds(7000));
  ASSERT_EQ(terminations_, 0) << terminate_.ExceptionMsg;
  EXPECT_TRUE(encoder_.Working());
  feeder.Stop();
  const auto stalled = steady_clock::now();
  ASSERT_TRUE(pump_.RunUntil([this] { return terminations_ > 0; }, milliseconds(10000)));
  EXPECT_LT(Seconds(steady_clock::now() - stalled), 4.0);
  EXPECT_EQ(terminate_.ExceptionMsg, "Error reading input: Connection timed out");
  EXPECT_TRUE(terminate_.Exception);
  EXPECT_EQ(out->closes, 1);
  const std::string bytes = out->Bytes();
  ASSERT_GT(bytes.size(), 188u * 100);
  out->SaveTo(Out("live.ts"));
  const std::vector<double> dts = VideoDts(Out("live.ts"));
  ASSERT_GT(dts.size(), 100u);
  for (size_t i = 1; i < dts.size(); ++i) ASSERT_GT(dts[i], dts[i - 1]) << i;
}

}  // namespace
}  // namespace vorn::media
