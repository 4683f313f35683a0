#include "media/input_timeline.h"

#include <gtest/gtest.h>

#include <vector>

namespace vorn::media {
namespace {

constexpr int64_t kTicksPerSecond = 90000;
constexpr int64_t kWrap = int64_t{1} << 33;

// A transport-stream input with a video and an audio stream in 90 kHz,
// fed with packets made up by the test.
class InputTimelineTest : public ::testing::Test {
 protected:
  InputTimelineTest() : context_(avformat_alloc_context()), packet_(av_packet_alloc()) {
    context_->iformat = av_find_input_format("mpegts");
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
      AVStream* st = avformat_new_stream(context_.get(), nullptr);
      st->codecpar->codec_type = type;
      st->time_base = {1, kTicksPerSecond};
    }
    context_->start_time = AV_NOPTS_VALUE;
  }

  // Applies a packet of the stream with the raw dts (ticks); returns the
  // dts on the timeline in seconds.
  double Feed(InputTimeline& timeline, int stream, int64_t raw_dts, int64_t duration = 0) {
    av_packet_unref(packet_.get());
    packet_->stream_index = stream;
    packet_->dts = raw_dts;
    packet_->pts = raw_dts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : raw_dts + 3600;
    packet_->duration = duration;
    timeline.Apply(packet_.get());
    return packet_->dts / static_cast<double>(kTicksPerSecond);
  }

  // Video every 40 ms and audio every ~21 ms from `from` for `seconds`,
  // with raw times starting at `raw_start`; checks the timeline goes on
  // from `expected_start` without a break.
  void FeedSpan(InputTimeline& timeline, int64_t raw_start, double seconds, double expected_start,
                bool with_audio = true) {
    const int64_t video_step = 3600, audio_step = 1920;
    int64_t audio = 0;
    for (int64_t v = 0; v < seconds * kTicksPerSecond; v += video_step) {
      const int64_t raw = (raw_start + v) % kWrap;
      EXPECT_NEAR(Feed(timeline, 0, raw, video_step), expected_start + v / 90000.0, 1e-3);
      for (; with_audio && audio <= v; audio += audio_step) {
        const int64_t raw_audio = (raw_start + audio) % kWrap;
        EXPECT_NEAR(Feed(timeline, 1, raw_audio, audio_step), expected_start + audio / 90000.0,
                    1e-3);
      }
    }
  }

  struct Deleter {
    void operator()(AVFormatContext* ctx) const { avformat_free_context(ctx); }
  };
  std::unique_ptr<AVFormatContext, Deleter> context_;
  PacketPtr packet_;
};

TEST_F(InputTimelineTest, StartsAtTheInputsStartTime) {
  context_->start_time = 10'000'000;  // 10 s
  InputTimeline timeline(context_.get());
  FeedSpan(timeline, 10 * kTicksPerSecond, 2, 0.0);
}

TEST_F(InputTimelineTest, RunsOnOverJumpsAndTheWrap) {
  struct JumpCase {
    const char* what;
    int64_t second_start;  // raw start of the second span
  };
  static const JumpCase kCases[] = {
      {"forward jump", 5000 * kTicksPerSecond},
      {"backward jump", 1 * kTicksPerSecond},
      {"33-bit wrap", kWrap - 2 * kTicksPerSecond},  // wraps inside the span
      {"small step back", 100 * kTicksPerSecond + 2 * kTicksPerSecond},
  };
  for (const JumpCase& c : kCases) {
    SCOPED_TRACE(c.what);
    InputTimeline timeline(context_.get());
    FeedSpan(timeline, 100 * kTicksPerSecond, 3, 100.0);
    FeedSpan(timeline, c.second_start, 5, 103.0);
    FeedSpan(timeline, (c.second_start + 5 * kTicksPerSecond) % kWrap, 2, 108.0);
  }
}

TEST_F(InputTimelineTest, AStreamBackFromSilenceMovesNothing) {
  InputTimeline timeline(context_.get());
  FeedSpan(timeline, 0, 2, 0.0);
  // The audio drops out for 13 s while the video goes on.
  FeedSpan(timeline, 2 * kTicksPerSecond, 13, 2.0, /*with_audio=*/false);
  FeedSpan(timeline, 15 * kTicksPerSecond, 3, 15.0);
}

TEST_F(InputTimelineTest, PacketsWithoutTimesGetThePredictedOne) {
  InputTimeline timeline(context_.get());
  EXPECT_NEAR(Feed(timeline, 0, 0, 3600), 0.0, 1e-6);
  EXPECT_NEAR(Feed(timeline, 0, AV_NOPTS_VALUE, 3600), 0.04, 1e-6);
  EXPECT_EQ(timeline.LastDtsUs(), 40'000);
}

TEST_F(InputTimelineTest, ALoopedInputContinuesAfterItsEnd) {
  context_->start_time = 0;
  InputTimeline timeline(context_.get());
  FeedSpan(timeline, 0, 2, 0.0);
  timeline.StartNextPass();
  FeedSpan(timeline, 0, 2, 2.0);
}

}  // namespace
}  // namespace vorn::media
