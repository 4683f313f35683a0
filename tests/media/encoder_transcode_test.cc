#include <gtest/gtest.h>

#include "encoder_fixture.h"
#include "media/ff_encoder.h"

namespace vorn::media {
namespace {

using testing::EncoderFixture;
using testing::Probe;

class EncoderTranscodeTest : public EncoderFixture {
 protected:
  // Runs the sample into each target and returns ffprobe's view of each.
  std::vector<std::string> Transcode(
      const std::vector<std::pair<std::string, std::string>>& outputs, const std::string& entries) {
    EXPECT_EQ(AddSampleTask(), 0);
    std::vector<std::unique_ptr<testing::CapturingAdapter>> adapters;
    for (const auto& [private_data, options] : outputs) {
      adapters.push_back(MakeAdapter());
      EXPECT_TRUE(encoder_.SetOutput(0, &adapters.back()->adapter, private_data, {options}))
          << options << ": " << encoder_.LastErrMsg();
    }
    EXPECT_TRUE(RunToEnd());
    EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
    std::vector<std::string> probes;
    for (size_t i = 0; i < adapters.size(); ++i) {
      const std::string file = Out("transcoded" + std::to_string(i));
      adapters[i]->SaveTo(file);
      probes.push_back(Probe(file, entries));
    }
    return probes;
  }

  static void ExpectHas(const std::string& probe, const std::string& text) {
    EXPECT_NE(probe.find(text), std::string::npos) << text << " missing in\n" << probe;
  }
};

TEST_F(EncoderTranscodeTest, EncodesWithTheUsualSettings) {
  const auto probes =
      Transcode({{"1;.ts",
                  "-c:v libx264 -preset ultrafast -b:v 300k -s 160x120 -r 10 -g 10 -profile:v "
                  "baseline -pix_fmt yuv420p "
                  "-c:a aac -b:a 64k -ar 22050 -ac 2 -streamid 0:256 -streamid 1:257"}},
                "stream=codec_name,profile,width,height,r_frame_rate,sample_rate,channels:format="
                "duration");
  const std::string& p = probes[0];
  ExpectHas(p, "codec_name=h264");
  ExpectHas(p, "profile=Constrained Baseline");
  ExpectHas(p, "width=160\nheight=120");
  ExpectHas(p, "r_frame_rate=10/1");
  ExpectHas(p, "codec_name=aac");
  ExpectHas(p, "sample_rate=22050\nchannels=2");
  const size_t at = p.find("duration=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::atof(p.c_str() + at + 9), 5.0, 0.5);
}

TEST_F(EncoderTranscodeTest, CopiesAndEncodesSideBySide) {
  const auto probes = Transcode({{"1;.ts", "-c:v copy -c:a mp2 -b:a 128k"},
                                 {"2;.ts", "-c:v mpeg2video -vf hflip,scale=64:48 -an"},
                                 {"3;.ts", "-c:v libx264 -preset ultrafast -crf 30 -an"}},
                                "stream=codec_name,width,height");
  ExpectHas(probes[0], "codec_name=h264\nwidth=320\nheight=240");
  ExpectHas(probes[0], "codec_name=mp2");
  ExpectHas(probes[1], "codec_name=mpeg2video\nwidth=64\nheight=48");
  EXPECT_EQ(probes[1].find("codec_name=aac"), std::string::npos);
  ExpectHas(probes[2], "codec_name=h264\nwidth=320\nheight=240");
}

TEST_F(EncoderTranscodeTest, EncodedMp4IntoAnAdapterPlays) {
  const auto probes = Transcode({{"1;.mp4", "-c:v libx264 -preset ultrafast -c:a aac"}},
                                "stream=codec_name,channels:format=duration");
  ExpectHas(probes[0], "codec_name=h264");
  ExpectHas(probes[0], "codec_name=aac\nchannels=1");
  const size_t at = probes[0].find("duration=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::atof(probes[0].c_str() + at + 9), 5.0, 0.5);
}

}  // namespace
}  // namespace vorn::media
