/*
 * Checks the text helpers behind the encoder's command line: output options with stream ids and
 * service metadata, input options picked from the input's name, placeholder expansion in an HLS
 * path, and bitrate text. Every test compares whole strings, so any change in spacing fails them.
 */
#include "service/encoder_options.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(EncoderOptionsTest, StreamOutputOptionsByteForByte) {
  // The two spaces after "-reset_timestamps 1" are part of the expected text.
  EXPECT_EQ(BuildStreamOutputOptions("-c copy -f mpegts", 256, 257, "OKAL_TV1"),
            "-c copy -f mpegts -flush_packets 0 -reset_timestamps 1  "
            "-metadata service_provider=\"VORNCo\" -streamid 0:256 -streamid 1:257 "
            "-metadata service_name=\"OKAL_TV1\"");
}

TEST(EncoderOptionsTest, MissingStreamOmitsItsId) {
  // With the first stream's id at -1 its "-streamid 0:" part is left out but its leading space
  // stays, so two spaces come before "-streamid 1:257".
  EXPECT_EQ(BuildStreamOutputOptions("-c copy", -1, 257, "X"),
            "-c copy -flush_packets 0 -reset_timestamps 1  "
            "-metadata service_provider=\"VORNCo\"  -streamid 1:257 -metadata service_name=\"X\"");
  // With the second id at -1 the dropped part leaves no extra space, unlike the case above.
  EXPECT_EQ(BuildStreamOutputOptions("-c copy", 256, -1, "X"),
            "-c copy -flush_packets 0 -reset_timestamps 1  "
            "-metadata service_provider=\"VORNCo\" -streamid 0:256 -metadata service_name=\"X\"");
}

TEST(EncoderOptionsTest, InputOptions) {
  struct Case {
    const char* input;
    const char* options;
  };
  const Case cases[] = {{"/clips/loop.ts", "-re"},      {"UDP://239.1.1.1:1234", ""},
                        {"rtsp://cam/live", ""},        {"srt://host:9000", "-re"},
                        {"x http://a", "-re"},          {"", "-re"}};
  for (const Case& c : cases) EXPECT_EQ(BuildInputOptions(c.input), c.options) << c.input;
}

TEST(EncoderOptionsTest, HlsPathExpansion) {
  // Placeholders match regardless of case: #tvname and #CODECID are both replaced.
  EXPECT_EQ(ExpandHlsPath("/hls/#tvname/#CODECID/index.m3u8", "OKAL TV1", "3"),
            "/hls/OKAL TV1/3/index.m3u8");
  // Only the first #TVName is replaced, and the second stays as written.
  EXPECT_EQ(ExpandHlsPath("/hls/#TVName/#TVName/i.m3u8", "A", "3"), "/hls/A/#TVName/i.m3u8");
}

TEST(EncoderOptionsTest, BitRateText) {
  struct Case {
    float kbps;
    const char* text;
  };
  // kbps is divided by 1024 and shown with two decimals: 1536/1024 gives 1.50, 5120.5/1024 gives
  // 5.0005 and so 5.00, and 10.24/1024 gives 0.01.
  const Case cases[] = {{2048.f, "2.00mbps"}, {0.f, "0.00mbps"}, {1536.f, "1.50mbps"},
                        {5120.5f, "5.00mbps"}, {10.24f, "0.01mbps"}, {102400.f, "100.00mbps"}};
  for (const Case& c : cases) EXPECT_EQ(FormatBitRate(c.kbps), c.text) << c.kbps;
}

}  // namespace
}  // namespace vorn
