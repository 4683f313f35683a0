/*
 * Checks where, and in which container, TFFEncoder writes an output: a UDP address, an HLS
 * playlist with segment files, or a CapturingAdapter whose bytes are saved and read back with
 * ffprobe. MarkedOutputTest checks the chunk marks given by the FLV, MP4, Matroska and MPEG-TS
 * muxers. FormatFollowsTheAdapterExtension checks that the adapter's extension picks the container
 * unless -f names one. StreamMapTest builds an input with two video and two audio streams and
 * checks which streams each set of -map, -vn and -an options keeps.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "encoder_fixture.h"
#include "media/ff_encoder.h"
#include "support/test_host.h"

namespace vorn::media {
namespace {

using testing::EncoderFixture;
using testing::Probe;

// Reads the number after the first '=' in the probe text; with no '=' it returns -1, so an
// EXPECT_NEAR against 5.0 fails visibly.
double ProbedDuration(const std::string& target) {
  const std::string text = Probe(target, "format=duration");
  const size_t eq = text.find('=');
  return eq == std::string::npos ? -1 : std::atof(text.c_str() + eq + 1);
}

// A UDP socket on 127.0.0.1 with a port of its own.
class UdpReceiver {
 public:
  int Port() const { return socket_.LocalPort(); }
  // Datagrams until none comes for a while.
  std::vector<std::string> Drain() {
    std::vector<std::string> datagrams;
    std::vector<char> buf(65536);
    long n;
    // Stops at the first receive that gets nothing within 300 ms, or at any non-positive result,
    // so the loop ends once the encoder has stopped sending.
    while ((n = socket_.Receive(buf.data(), buf.size(), std::chrono::milliseconds(300))) > 0) {
      datagrams.emplace_back(buf.data(), static_cast<size_t>(n));
    }
    return datagrams;
  }

 private:
  // Bound when the receiver is built, which happens before the encoder starts, so datagrams
  // already have a socket to land in.
  test_support::TestSocket socket_ = test_support::TestSocket::BindUdp(8 << 20);
};

class EncoderOutputsTest : public EncoderFixture {};

TEST_F(EncoderOutputsTest, UdpOutputDefaultsToTransportStream) {
  UdpReceiver receiver;
  ASSERT_EQ(AddSampleTask(), 0);
  // A pkt_size of 1316 is seven 188-byte TS packets per datagram, which is the size the checks
  // below expect.
  const std::string url = "udp://127.0.0.1:" + std::to_string(receiver.Port()) + "?pkt_size=1316";
  ASSERT_TRUE(
      encoder_.SetOutput(0, url, {"-c copy -flush_packets 0 -streamid 0:256 -streamid 1:257"}))
      << encoder_.LastErrMsg();
  ASSERT_TRUE(RunToEnd());
  // An empty ExceptionMsg means the task ended without an error.
  EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
  // Drained only after the run ends, so every datagram has to be waiting in the socket's queue.
  const std::vector<std::string> datagrams = receiver.Drain();
  ASSERT_GT(datagrams.size(), 10u);
  std::string all;
  for (const std::string& d : datagrams) {
    // Every datagram holds whole TS packets and starts with the 0x47 sync byte.
    EXPECT_EQ(d.size() % 188, 0u);
    EXPECT_EQ(d[0], 0x47);
    all += d;
  }
  // Only the first datagram is required to be full-size; the last one can be shorter.
  EXPECT_EQ(datagrams.front().size(), 1316u);
  const std::string file = Out("udp.ts");
  std::ofstream(file, std::ios::binary) << all;
  const std::string probe = Probe(file, "stream=id");
  // The -streamid options gave the two streams PIDs 256 and 257, which ffprobe shows as 0x100 and
  // 0x101.
  EXPECT_NE(probe.find("id=0x100"), std::string::npos) << probe;
  EXPECT_NE(probe.find("id=0x101"), std::string::npos) << probe;
}

TEST_F(EncoderOutputsTest, HlsWritesPlaylistAndSegments) {
  const std::filesystem::path folder = dir_->Path() / "hls" / "3";
  std::filesystem::create_directories(folder);
  const std::string playlist = (folder / "index.m3u8").string();
  ASSERT_EQ(AddSampleTask(), 0);
  ASSERT_TRUE(encoder_.SetOutput(
      0, playlist,
      {"-c copy -hls_time 1 -hls_list_size 0 -flush_packets 0 -reset_timestamps 1  "
       "-metadata service_provider=\"VORNCo\" -streamid 0:256 -streamid 1:257 "
       "-metadata service_name=\"OKAL TV1\" -hls_segment_filename " +
       (folder / "seg%03d.ts").string()}))
      << encoder_.LastErrMsg();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
  // With -hls_time 1 and a 5 s sample, segments from seg000 through at least seg003 must exist.
  EXPECT_TRUE(std::filesystem::exists(folder / "seg000.ts"));
  EXPECT_TRUE(std::filesystem::exists(folder / "seg003.ts"));
  // Probing the playlist reads all its segments as one stream, so their total duration must be
  // close to the sample's 5 s.
  EXPECT_NEAR(ProbedDuration(playlist), 5.0, 0.5);
  const std::string streams = Probe(playlist, "stream=codec_type");
  EXPECT_NE(streams.find("codec_type=video"), std::string::npos) << streams;
  EXPECT_NE(streams.find("codec_type=audio"), std::string::npos) << streams;
}

TEST_F(EncoderOutputsTest, Mp4IntoAnAdapterIsFragmentedAndPlays) {
  auto out = MakeAdapter();
  ASSERT_EQ(AddSampleTask(), 0);
  // The text after ';' is the extension that picks the container when no -f is given.
  ASSERT_TRUE(
      encoder_.SetOutput(0, &out->adapter, "2;.mp4",
                         {"-c copy -metadata title=\"Two words\" -metadata:s:a language=eng"}))
      << encoder_.LastErrMsg();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
  const std::string bytes = out->Bytes();
  // A moof box shows the MP4 is fragmented, written front to back without the seeks the adapter
  // refuses.
  EXPECT_NE(bytes.find("moof"), std::string::npos);
  // An MP4 box begins with a 4-byte size followed by its type, so "ftyp" at offset 4 means it is
  // the first box.
  EXPECT_EQ(bytes.substr(4, 4), "ftyp");
  out->SaveTo(Out("adapter.mp4"));
  EXPECT_NEAR(ProbedDuration(Out("adapter.mp4")), 5.0, 0.5);
  const std::string probe = Probe(Out("adapter.mp4"), "stream=codec_name:format_tags=title");
  EXPECT_NE(probe.find("codec_name=h264"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=aac"), std::string::npos) << probe;
  EXPECT_NE(probe.find("title=Two words"), std::string::npos) << probe;
  const std::string tags = Probe(Out("adapter.mp4"), "stream=codec_type:stream_tags=language");
  // ffprobe prints a stream's tags after its codec_type line, so the language tag must follow the
  // audio entry and not the video one.
  EXPECT_NE(tags.find("codec_type=audio\nTAG:language=eng"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("codec_type=video\nTAG:language=eng"), std::string::npos) << tags;
}

// Muxers that mark their bytes: the header's chunks come first, and each
// chunk marked as a start point begins with a key frame's unit (an FLV video
// tag of a key frame, an MP4 fragment). Matroska's muxer marks the header
// only; MPEG-TS's marks nothing.
struct MarkCase {
  const char* options;
  const char* ext;
  bool header;
  const char* start_unit;  // "moof", "flv", or none: no start points
};

class MarkedOutputTest : public EncoderFixture, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(MarkedOutputTest, HeaderFirstAndAChunkBeginsAtEachKeyFrame) {
  const MarkCase& c = GetParam();
  auto out = MakeAdapter();
  ASSERT_EQ(AddSampleTask(), 0);
  ASSERT_TRUE(encoder_.SetOutput(0, &out->adapter, c.ext, {c.options})) << encoder_.LastErrMsg();
  ASSERT_TRUE(RunToEnd());
  EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
  // Every case writes at least one chunk, so an empty list means nothing was written.
  ASSERT_FALSE(out->marks.empty());
  size_t headers = 0;
  size_t starts = 0;
  for (size_t i = 0; i < out->marks.size(); ++i) {
    const ChunkMark mark = out->marks[i];
    // A muxer that marks nothing must leave every chunk unmarked.
    if (!c.header) {
      EXPECT_EQ(mark, ChunkMark::kUnmarked) << i;
      continue;
    }
    EXPECT_NE(mark, ChunkMark::kUnmarked) << i;
    if (mark == ChunkMark::kHeader) {
      // The header is the stream's first bytes, written once.
      EXPECT_EQ(headers, i);
      ++headers;
    } else if (mark == ChunkMark::kStartPoint) {
      ++starts;
      const std::string& chunk = out->chunks[i];
      if (std::string(c.start_unit) == "moof") {
        // An MP4 fragment starts with its moof box, whose type sits at offset 4.
        EXPECT_EQ(chunk.substr(4, 4), "moof") << i;
      } else {
        // An FLV video tag whose frame type is a key frame.
        ASSERT_GT(chunk.size(), 12u);
        // Tag type 9 is FLV video; the data begins after the 11-byte tag header, and a high nibble
        // of 1 in that first data byte means a key frame.
        EXPECT_EQ(chunk[0], 9) << i;
        EXPECT_EQ(static_cast<uint8_t>(chunk[11]) >> 4, 1) << i;
      }
    }
  }
  EXPECT_EQ(headers > 0, c.header);
  // The sample has a key frame every second for 5 s.
  if (c.start_unit != nullptr) {
    // A key frame each second over 5 s must yield at least four start points.
    EXPECT_GE(starts, 4u);
  } else {
    EXPECT_EQ(starts, 0u);
  }
}

// The FLV and Matroska cases use "1;.ts" and rely on -f overriding that extension.
INSTANTIATE_TEST_SUITE_P(
    Formats, MarkedOutputTest,
    ::testing::Values(MarkCase{"-c:v copy -c:a aac -f flv", "1;.ts", true, "flv"},
                      MarkCase{"-c copy -f mp4", "1;.mp4", true, "moof"},
                      MarkCase{"-c:v copy -c:a aac -f matroska", "1;.ts", true, nullptr},
                      MarkCase{"-c copy -f mpegts", "1;.ts", false, nullptr}));

TEST_F(EncoderOutputsTest, FormatFollowsTheAdapterExtension) {
  struct FormatCase {
    const char* private_data;
    const char* options;
    const char* format_name;
  };
  static const FormatCase kCases[] = {
      {"1;.ts", "-c copy", "mpegts"},
      {"1;.mpg", "-c copy -an", "mpeg"},          // MPEG-PS takes no AAC,
      {"1;.mp4", "-c copy -f mpegts", "mpegts"},  // -f wins
  };
  for (const FormatCase& c : kCases) {
    // A fresh encoder per case, so each run starts with no tasks; it posts to the fixture's pump_,
    // so RunUntil delivers its OnTerminate.
    TFFEncoder encoder(pump_.Poster());
    ASSERT_TRUE(encoder.LoadAVLib(testing::LibrariesFolder()));
    encoder.register_memory_protocol(true);
    bool ended = false;
    // ended is set on the thread that drives the pump, which is where RunUntil reads it.
    encoder.OnTerminate = [&](TFFEncoder*, const TTerminateInfo&) { ended = true; };
    auto out = MakeAdapter();
    ASSERT_EQ(encoder.AddTask(sample_, {""}), 0);
    ASSERT_TRUE(encoder.SetOutput(0, &out->adapter, c.private_data, {c.options}))
        << encoder.LastErrMsg();
    ASSERT_TRUE(encoder.Start(1));
    ASSERT_TRUE(pump_.RunUntil([&] { return ended; }, std::chrono::seconds(30)));
    // Each case overwrites format.bin before probing it, so only that case's bytes are read.
    out->SaveTo(Out("format.bin"));
    EXPECT_NE(Probe(Out("format.bin"), "format=format_name")
                  .find(std::string("format_name=") + c.format_name),
              std::string::npos)
        << c.private_data << " " << c.options;
  }
}

// Which input streams an output takes, from an input with two video and two
// audio streams (PIDs 0x100 to 0x103) and no subtitles.
struct MapCase {
  const char* options;
  const char* streams;  // codec_type and id of each output stream
};

class StreamMapTest : public EncoderFixture, public ::testing::WithParamInterface<MapCase> {
 protected:
  // Builds four.ts once per suite, after the base class has made dir_ and the sample.
  static void SetUpTestSuite() {
    EncoderFixture::SetUpTestSuite();
    int code = 0;
    // Four lavfi inputs are mapped in order: 160x120 video, 320x240 video, a default sine, and an
    // 880 Hz sine turned to two channels by -ac:3 2; -t 2 limits the output to 2 s.
    const std::string output =
        testing::RunTool("ffmpeg",
                         "-hide_banner -loglevel error -y "
                         "-f lavfi -i testsrc=size=160x120:rate=25 "
                         "-f lavfi -i testsrc=size=320x240:rate=25 "
                         "-f lavfi -i sine -f lavfi -i sine=frequency=880 -t 2 "
                         "-map 0 -map 1 -map 2 -map 3 -ac:3 2 -c:v libx264 -preset ultrafast "
                         "-c:a aac -f mpegts",
                         {dir_->File("four.ts")}, &code);
    ASSERT_EQ(code, 0) << output;
  }
};

TEST_P(StreamMapTest, SelectsStreams) {
  const MapCase& c = GetParam();
  ASSERT_EQ(encoder_.AddTask(dir_->File("four.ts"), {""}), 0);
  const std::string file = Out("map.ts");
  ASSERT_TRUE(encoder_.SetOutput(0, file, {std::string("-c copy ") + c.options}))
      << encoder_.LastErrMsg();
  ASSERT_TRUE(RunToEnd());
  // ffprobe lists a transport stream's streams under its program as well;
  // the index keeps each stream once.
  const std::string probe = Probe(file, "stream=index,codec_type,width,channels");
  std::map<int, std::string> streams;
  std::istringstream lines(probe);
  std::string line;
  int index = -1;
  // In each stream block, index comes before codec_type, width and channels, so index says which
  // stream the later keys belong to; a stream listed again under the program overwrites the same
  // map entry.
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "index") index = std::stoi(value);
    if (key == "codec_type") streams[index] = value;
    // Video gets ":width" and audio gets ":channels", giving entries like "video:320" or
    // "audio:2".
    if (key == "width" || key == "channels") streams[index] += ":" + value;
  }
  std::string shown;
  // The map is ordered by index, so shown lists the output streams in order, each followed by a
  // space as in the expected strings.
  for (const auto& [i, desc] : streams) shown += desc + " ";
  EXPECT_EQ(shown, c.streams) << c.options << "\n" << probe;
}

// "0:#0x101" selects by PID, which is the second video; "0:i:258" selects by id 258 (0x102), the
// mono audio; "-map -0:v" removes the video streams added by -map 0; "0:s?" matches no stream, and
// because of the ? that is not an error.
INSTANTIATE_TEST_SUITE_P(
    Maps, StreamMapTest,
    ::testing::Values(
        // Without maps: the largest video and the audio with most channels.
        MapCase{"", "video:320 audio:2 "}, MapCase{"-vn", "audio:2 "}, MapCase{"-an", "video:320 "},
        MapCase{"-map 0", "video:160 video:320 audio:1 audio:2 "},
        MapCase{"-map 0:v", "video:160 video:320 "},
        MapCase{"-map 0:a:1 -map 0:v:0", "audio:2 video:160 "}, MapCase{"-map 0:3", "audio:2 "},
        MapCase{"-map 0:#0x101", "video:320 "}, MapCase{"-map 0:i:258", "audio:1 "},
        MapCase{"-map 0 -map -0:v", "audio:1 audio:2 "},
        MapCase{"-map 0 -an", "video:160 video:320 "},
        MapCase{"-map 0:v:1 -map 0:s?", "video:320 "}));

}  // namespace
}  // namespace vorn::media
