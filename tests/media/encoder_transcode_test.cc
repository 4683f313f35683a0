/*
 * Checks TFFEncoder when it encodes instead of copying: the sample is run into one or more
 * CapturingAdapters with the given options, and each output is saved and read back with ffprobe. A
 * table of option cases checks that each option has an effect ffprobe can see. Where an option
 * works with any encoder and the build has no libx264, the build's own video encoder takes its
 * place; cases whose encoder is missing are skipped. Other tests check that options that cannot be
 * set up make SetOutput fail and name the option or stream, that damaged or jumping input still
 * gives rising, aligned timestamps, and that encoded and copied streams come out interleaved in
 * time order.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "encoder_fixture.h"
#include "media/ff_encoder.h"

// libx265 3.5 leaks its frame filters' buffers on every encoder it opens
// (inside x265_encoder_open, nothing of ours); the leak checker of the
// sanitizer build is told to pass over that library alone.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace vorn::media {
namespace {

using testing::EncoderFixture;
using testing::Probe;

class EncoderTranscodeTest : public EncoderFixture {
 protected:
  // Runs the sample into each target and returns ffprobe's view of each.
  std::vector<std::string> Transcode(
      const std::vector<std::pair<std::string, std::string>>& outputs, const std::string& entries) {
    // Every output is attached to task 0, so one input feeds them all in a single run.
    EXPECT_EQ(AddSampleTask(), 0);
    // The encoder writes into these adapters until the run ends, so they are kept here until each
    // one has been saved.
    std::vector<std::unique_ptr<testing::CapturingAdapter>> adapters;
    for (const auto& [private_data, options] : outputs) {
      adapters.push_back(MakeAdapter());
      // Each call adds another output to the same task; a failure shows the options that caused
      // it.
      EXPECT_TRUE(encoder_.SetOutput(0, &adapters.back()->adapter, private_data, {options}))
          << options << ": " << encoder_.LastErrMsg();
    }
    EXPECT_TRUE(RunToEnd());
    EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
    std::vector<std::string> probes;
    for (size_t i = 0; i < adapters.size(); ++i) {
      // Files are named by output index; other checks read "transcoded0" back after Transcode
      // returns.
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
  const std::string options =
      "-c:v libx264 -preset ultrafast -b:v 300k -s 160x120 -r 10 -g 10 -profile:v "
      "baseline -pix_fmt yuv420p "
      "-c:a aac -b:a 64k -ar 22050 -ac 2 -streamid 0:256 -streamid 1:257";
  // Skips when any encoder named in the options is missing from this FFmpeg build.
  if (const std::string missing = testing::MissingEncoder(options); !missing.empty()) {
    GTEST_SKIP() << "the FFmpeg of this build has no " << missing << " encoder";
  }
  const auto probes =
      Transcode({{"1;.ts", options}},
                "stream=codec_name,profile,width,height,r_frame_rate,sample_rate,channels:format="
                "duration");
  const std::string& p = probes[0];
  ExpectHas(p, "codec_name=h264");
  // ffprobe reports libx264's baseline output as Constrained Baseline.
  ExpectHas(p, "profile=Constrained Baseline");
  // ffprobe prints the entries in the order they were asked for, so width and height must be
  // adjacent lines.
  ExpectHas(p, "width=160\nheight=120");
  ExpectHas(p, "r_frame_rate=10/1");
  ExpectHas(p, "codec_name=aac");
  ExpectHas(p, "sample_rate=22050\nchannels=2");
  const size_t at = p.find("duration=");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of "duration=".
  EXPECT_NEAR(std::atof(p.c_str() + at + 9), 5.0, 0.5);
}

TEST_F(EncoderTranscodeTest, CopiesAndEncodesSideBySide) {
  // Three outputs from one input: copied video with MP2 audio, a flipped MPEG-2 video scaled to
  // 64x48, and the build's video encoder at full size.
  const auto probes = Transcode({{"1;.ts", "-c:v copy -c:a mp2 -b:a 128k"},
                                 {"2;.ts", "-c:v mpeg2video -vf hflip,scale=64:48 -an"},
                                 {"3;.ts", "-c:v " + testing::kVideoEncoder + " -an"}},
                                "stream=codec_name,width,height");
  ExpectHas(probes[0], "codec_name=h264\nwidth=320\nheight=240");
  ExpectHas(probes[0], "codec_name=mp2");
  ExpectHas(probes[1], "codec_name=mpeg2video\nwidth=64\nheight=48");
  // -an drops the audio, so the input's AAC must not reach the second output.
  EXPECT_EQ(probes[1].find("codec_name=aac"), std::string::npos);
  ExpectHas(probes[2], "codec_name=" + testing::kVideoCodecName + "\nwidth=320\nheight=240");
}

TEST_F(EncoderTranscodeTest, EncodedMp4IntoAnAdapterPlays) {
  const auto probes = Transcode({{"1;.mp4", "-c:v " + testing::kVideoEncoder + " -c:a aac"}},
                                "stream=codec_name,channels:format=duration");
  ExpectHas(probes[0], "codec_name=" + testing::kVideoCodecName);
  // The expected single channel follows the sample's audio, since no -ac is given.
  ExpectHas(probes[0], "codec_name=aac\nchannels=1");
  const size_t at = probes[0].find("duration=");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::atof(probes[0].c_str() + at + 9), 5.0, 0.5);
}

// One option table case: what is given, what ffprobe shows for it.
struct OptionCase {
  const char* name;
  const char* options;
  const char* entries;
  // Each text must appear in the probe; a text containing \n must appear as consecutive lines.
  std::vector<const char*> present;
  std::vector<const char*> absent;
  std::vector<int> video_key_frames;  // indexes of key frames; empty: not checked
};

// SizeAndAspect: 160x120 is 4:3, so a 16:9 display needs a 4:3 sample aspect (4/3 x 4/3 = 16/9).
// The key frame lists assume 25 frames per second over 5 s, so indexes run 0 to 124. Gop: every
// 10th frame, up to 120. ForcedKeyTimes: 1 s and 3 s give frames 25 and 75. ForcedKeyExpression: a
// key at t = 0, 2 and 4 s gives 0, 50 and 100. -sc_threshold 0 stops scene cuts from adding extra
// keys.
const OptionCase kOptionCases[] = {
    {"Hevc",
     "-c:v libx265 -preset ultrafast -x265-params log-level=error -an",
     "stream=codec_name",
     {"codec_name=hevc"},
     {"codec_name=aac"},
     {}},
    {"Mpeg2Quality",
     "-c:v mpeg2video -q:v 5 -qscale:a 3 -c:a mp2",
     "stream=codec_name",
     {"codec_name=mpeg2video", "codec_name=mp2"},
     {},
     {}},
    {"Mp3",
     "-vn -c:a libmp3lame -b:a 96k",
     "stream=codec_name,bit_rate",
     {"codec_name=mp3\nbit_rate=96000"},
     {"codec_name=h264"},
     {}},
    {"Ac3Stereo",
     "-vn -c:a ac3 -ac 2 -ar 48000",
     "stream=codec_name,sample_rate,channels",
     {"codec_name=ac3\nsample_rate=48000\nchannels=2"},
     {},
     {}},
    {"AacResampled",
     "-c:v copy -c:a aac -ar 22050 -ac 2 -b:a 48k",
     "stream=codec_name,sample_rate,channels",
     {"codec_name=aac\nsample_rate=22050\nchannels=2"},
     {},
     {}},
    {"AudioFilter",
     "-vn -c:a aac -af aresample=16000,volume=0.5",
     "stream=sample_rate",
     {"sample_rate=16000"},
     {},
     {}},
    {"RateControl",
     "-c:v libx264 -preset ultrafast -b 200k -maxrate 250k -minrate 100k -bufsize 500k -an",
     "stream=codec_name",
     {"codec_name=h264"},
     {},
     {}},
    {"TuneCrfThreads",
     "-c:v libx264 -preset veryfast -tune zerolatency -crf 35 -x264-params ref=1 -threads 2 -an",
     "stream=codec_name,has_b_frames",
     {"codec_name=h264\nhas_b_frames=0"},
     {},
     {}},
    {"NoBFrames",
     "-c:v libx264 -preset medium -bf 0 -an",
     "frame=pict_type",
     {"pict_type=P"},
     {"pict_type=B"},
     {}},
    {"BFrames",
     "-c:v libx264 -preset medium -bf 3 -an",
     "frame=pict_type",
     {"pict_type=B"},
     {},
     {}},
    {"SizeAndAspect",
     "-c:v libx264 -preset ultrafast -s 160x120 -aspect 16:9 -an",
     "stream=width,height,sample_aspect_ratio,display_aspect_ratio",
     {"width=160\nheight=120\nsample_aspect_ratio=4:3\ndisplay_aspect_ratio=16:9"},
     {},
     {}},
    {"ProfileLevelPixFmt",
     "-c:v libx264 -preset ultrafast -pix_fmt yuv422p -profile:v high422 -level 3.1 -an",
     "stream=profile,level,pix_fmt",
     {"profile=High 4:2:2", "level=31", "pix_fmt=yuv422p"},
     {},
     {}},
    {"FrameRateAndVideoFilter",
     "-c:v libx264 -preset ultrafast -r 10 -filter:v hflip -an",
     "stream=r_frame_rate",
     {"r_frame_rate=10/1"},
     {},
     {}},
    {"Gop",
     "-c:v libx264 -preset ultrafast -g 10 -sc_threshold 0 -an",
     "stream=codec_name",
     {},
     {},
     {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120}},
    {"ForcedKeyTimes",
     "-c:v libx264 -preset ultrafast -g 1000 -sc_threshold 0 "
     "-force_key_frames 1,3 -an",
     "stream=codec_name",
     {},
     {},
     {0, 25, 75}},
    {"ForcedKeyExpression",
     "-c:v libx264 -preset ultrafast -g 1000 -sc_threshold 0 "
     "-force_key_frames expr:gte(t,n_forced*2) -an",
     "stream=codec_name",
     {},
     {},
     {0, 50, 100}},
};

class EncoderOptionTest : public EncoderTranscodeTest,
                          public ::testing::WithParamInterface<OptionCase> {};

// ffprobe prints one flags= entry per video packet in file order; a packet's index is kept when
// its flags begin with K.
std::vector<int> KeyFrameIndexes(const std::string& file) {
  const std::string flags = Probe(file, "packet=flags", "-select_streams v");
  std::vector<int> keys;
  int index = 0;
  size_t at = 0;
  while ((at = flags.find("flags=", at)) != std::string::npos) {
    at += 6;
    if (flags.compare(at, 1, "K") == 0) keys.push_back(index);
    ++index;
  }
  return keys;
}

// Cases whose video options any encoder takes: where the build has no
// libx264, they run with its own video encoder instead.
bool AnyVideoEncoder(const std::string& name) {
  static const std::set<std::string> kNames = {"RateControl",
                                               "NoBFrames",
                                               "BFrames",
                                               "SizeAndAspect",
                                               "FrameRateAndVideoFilter",
                                               "Gop",
                                               "ForcedKeyTimes",
                                               "ForcedKeyExpression"};
  // Only names in this set get their encoder swapped when libx264 is missing.
  return kNames.count(name) > 0;
}

TEST_P(EncoderOptionTest, IsAcceptedAndHasItsEffect) {
  const OptionCase& c = GetParam();
  std::string options = c.options;
  std::vector<std::string> present(c.present.begin(), c.present.end());
  // The encoder is swapped only when the build lacks what the options name; otherwise the case
  // runs with libx264 as written.
  if (AnyVideoEncoder(c.name) && !testing::MissingEncoder(options).empty()) {
    // "-c:v libx264 -preset P ..." becomes "-c:v <encoder> ...".
    const std::vector<std::string> words = testing::Words(options);
    options = "-c:v " + testing::kVideoEncoder;
    // Words 0 to 3 are "-c:v", "libx264", "-preset" and the preset name, and the rest are kept:
    // "-c:v libx264 -preset ultrafast -g 10 -sc_threshold 0 -an" becomes "-c:v <encoder> -g 10
    // -sc_threshold 0 -an".
    for (size_t i = 4; i < words.size(); ++i) options += " " + words[i];
    for (std::string& text : present) {
      // Only the expected codec name depends on the encoder; the other expected texts stay as they
      // are.
      if (text == "codec_name=h264") text = "codec_name=" + testing::kVideoCodecName;
    }
  }
  // Checked again after the swap, so a case is skipped only when even the swapped options need a
  // missing encoder.
  if (const std::string missing = testing::MissingEncoder(options); !missing.empty()) {
    GTEST_SKIP() << "the FFmpeg of this build has no " << missing << " encoder";
  }
  const auto probes = Transcode({{"1;.ts", options}}, c.entries);
  for (const std::string& text : present) ExpectHas(probes[0], text);
  for (const char* text : c.absent) {
    EXPECT_EQ(probes[0].find(text), std::string::npos) << text << " found in\n" << probes[0];
  }
  if (!c.video_key_frames.empty()) {
    // Transcode saved the single output as transcoded0, so the key frames are read from that file.
    EXPECT_EQ(KeyFrameIndexes(Out("transcoded0")), c.video_key_frames);
  }
}

// Each instance is named after its case, for example
// Options/EncoderOptionTest.IsAcceptedAndHasItsEffect/Gop.
INSTANTIATE_TEST_SUITE_P(Options, EncoderOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EncoderTranscodeTest, OptionThatCannotBeSetUpFailsNamingIt) {
  // named is the text LastErrMsg must contain; for the unfinished expression, only the option name
  // is required.
  static const struct {
    const char* options;
    const char* named;
  } kCases[] = {
      {"-c:v nosuchcodec", "-c:v nosuchcodec"},
      {"-vf nosuchfilter", "-vf nosuchfilter"},
      {"-s 0x0", "-s 0x0"},
      {"-r 0", "-r 0"},
      {"-pix_fmt nosuchformat", "-pix_fmt nosuchformat"},
      {"-aspect wide", "-aspect wide"},
      {"-force_key_frames expr:gte(", "-force_key_frames"},
      {"-c:a aac -ac 0", "-ac 0"},
      {"-c:a aac -ar x", "-ar x"},
      {"-c:a aac -af nosuchfilter", "-af nosuchfilter"},
      {"-c:a VIDEO", "Output stream #1 (audio)"},
  };
  // One task serves every case, and each case expects its SetOutput on that task to fail.
  ASSERT_EQ(AddSampleTask(), 0);
  for (const auto& c : kCases) {
    // Video options go with the build's video encoder; "VIDEO" names it.
    std::string options = c.options;
    // "-c:a VIDEO" becomes "-c:a" followed by the first word of the video encoder, putting a video
    // codec on the audio stream, which must fail naming output stream #1.
    if (options.starts_with("-c:a VIDEO")) {
      options = "-c:a " + testing::Words(testing::kVideoEncoder)[0];
    } else if (!options.starts_with("-c:")) {
      // Options with no codec are placed after the build's video encoder, so the failure comes
      // from the option itself and not from a missing codec.
      options = "-c:v " + testing::kVideoEncoder + " " + options;
    }
    auto adapter = MakeAdapter();
    EXPECT_FALSE(encoder_.SetOutput(0, &adapter->adapter, "1;.ts", {options})) << options;
    EXPECT_NE(encoder_.LastErrMsg().find(c.named), std::string::npos)
        << options << " gave: " << encoder_.LastErrMsg();
  }
}

TEST_F(EncoderTranscodeTest, EncoderOptionThatFailsNamesTheStream) {
  const std::string options = "-c:v libx264 -preset nosuchpreset";
  if (const std::string missing = testing::MissingEncoder(options); !missing.empty()) {
    GTEST_SKIP() << "the FFmpeg of this build has no " << missing << " encoder";
  }
  ASSERT_EQ(AddSampleTask(), 0);
  auto adapter = MakeAdapter();
  EXPECT_FALSE(encoder_.SetOutput(0, &adapter->adapter, "1;.ts", {options}));
  // A failure inside the encoder is reported by the output stream's number and type, not by the
  // option.
  EXPECT_NE(encoder_.LastErrMsg().find("Output stream #0 (video)"), std::string::npos)
      << encoder_.LastErrMsg();
}

// The dts of each stream's packets, in seconds, in file order.
std::map<int, std::vector<double>> PacketTimes(const std::string& file) {
  // Each packet lists stream_index before dts_time, so stream holds the packet's stream when its
  // time is read; N/A times are skipped.
  std::istringstream lines(Probe(file, "packet=stream_index,dts_time"));
  std::map<int, std::vector<double>> times;
  std::string line;
  int stream = -1;
  while (std::getline(lines, line)) {
    if (line.starts_with("stream_index=")) stream = std::atoi(line.c_str() + 13);
    if (line.starts_with("dts_time=") && line != "dts_time=N/A") {
      times[stream].push_back(std::atof(line.c_str() + 9));
    }
  }
  return times;
}

class EncoderDamagedInputTest : public EncoderTranscodeTest {
 protected:
  // Encodes the input file to a transport stream of the build's video
  // encoder and AAC.
  std::string TranscodeFile(const std::string& input) {
    // Failures are reported without stopping, so the caller's own checks still run on whatever was
    // written.
    EXPECT_EQ(encoder_.AddTask(input, {""}), 0) << encoder_.LastErrMsg();
    auto adapter = MakeAdapter();
    EXPECT_TRUE(encoder_.SetOutput(0, &adapter->adapter, "1;.ts",
                                   {"-c:v " + testing::kVideoEncoder + " -c:a aac -b:a 64k"}))
        << encoder_.LastErrMsg();
    EXPECT_TRUE(RunToEnd());
    const std::string file = Out("damaged_out.ts");
    adapter->SaveTo(file);
    return file;
  }
};

TEST_F(EncoderDamagedInputTest, TimestampJumpKeepsSyncAndMonotonicTimes) {
  // Two recordings joined byte for byte, the second 100 s further on: a
  // live source that jumped.
  const std::string first = Out("jump_a.ts"), second = Out("jump_b.ts"), joined = Out("jump.ts");
  // Two 4 s parts, the second offset by 100 s, joined byte for byte.
  ASSERT_TRUE(testing::MakeSampleTs(first, 4));
  ASSERT_TRUE(testing::MakeSampleTs(second, 4, "-output_ts_offset 100"));
  ASSERT_TRUE(testing::JoinFiles({first, second}, joined));
  const std::string out = TranscodeFile(joined);
  EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
  const auto times = PacketTimes(out);
  ASSERT_EQ(times.size(), 2u);
  std::vector<double> starts, ends;
  for (const auto& [stream, dts] : times) {
    ASSERT_GT(dts.size(), 50u) << "stream " << stream;
    for (size_t i = 1; i < dts.size(); ++i) {
      ASSERT_GT(dts[i], dts[i - 1]) << "stream " << stream << " packet " << i;
    }
    starts.push_back(dts.front());
    ends.push_back(dts.back());
    // Two 4 s parts give about 8 s when the 100 s jump is closed up; a jump carried into the
    // output would give about 104 s.
    EXPECT_NEAR(dts.back() - dts.front(), 8.0, 1.0) << "the jump is not carried into the output";
  }
  // Both streams must start together within 0.1 s and end together within 0.2 s after the jump.
  EXPECT_NEAR(starts[0], starts[1], 0.1);
  EXPECT_NEAR(ends[0], ends[1], 0.2);
}

TEST_F(EncoderDamagedInputTest, CorruptedPacketsAreSkipped) {
  const std::string damaged = Out("damaged.ts");
  std::filesystem::copy_file(sample_, damaged, std::filesystem::copy_options::overwrite_existing);
  const auto size = std::filesystem::file_size(damaged);
  {
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites 6000 bytes at 30%, 50% and 70% of the file; each run covers about 32 TS packets
    // (6000 / 188).
    for (auto at : {size * 3 / 10, size / 2, size * 7 / 10}) {
      file.seekp(static_cast<std::streamoff>(at));
      const std::string garbage(6000, '\x5a');
      file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
  }
  const std::string out = TranscodeFile(damaged);
  EXPECT_TRUE(terminate_.ExceptionMsg.empty()) << terminate_.ExceptionMsg;
  const auto times = PacketTimes(out);
  ASSERT_EQ(times.size(), 2u);
  for (const auto& [stream, dts] : times) {
    ASSERT_FALSE(dts.empty());
    // More than 4 s of the 5 s sample must survive, so the damage may only drop packets near it
    // and must not end a stream early.
    EXPECT_GT(dts.back() - dts.front(), 4.0) << "stream " << stream << " ended early";
  }
}

TEST_F(EncoderTranscodeTest, EncodedAndCopiedStreamsAreInterleaved) {
  // The encoder holds frames back (look-ahead, threads) while the copied
  // audio passes at once: the muxer has to put them back in time order.
#ifdef _WIN32
  Transcode({{"1;.ts", "-c:v " + testing::kVideoEncoder + " -bf 2 -c:a copy"}},
            "stream=codec_name");
#else
  Transcode({{"1;.ts", "-c:v libx264 -preset veryfast -c:a copy"}}, "stream=codec_name");
#endif
  std::istringstream lines(Probe(Out("transcoded0"), "packet=stream_index,dts_time"));
  std::map<int, double> latest;
  std::string line;
  int stream = -1, checked = 0;
  // Each packet's dts is compared with the latest dts of every other stream; falling more than 0.5
  // s behind fails. For example, video at 2.1 after audio at 2.8 fails, because 2.1 is not above
  // 2.3.
  while (std::getline(lines, line)) {
    if (line.starts_with("stream_index=")) stream = std::atoi(line.c_str() + 13);
    if (!line.starts_with("dts_time=") || line == "dts_time=N/A") continue;
    const double dts = std::atof(line.c_str() + 9);
    for (const auto& [other, at] : latest) {
      if (other != stream) {
        EXPECT_GT(dts, at - 0.5) << "stream " << stream << " falls behind stream " << other;
        ++checked;
      }
    }
    latest[stream] = dts;
  }
  // Both streams must have produced timed packets.
  EXPECT_EQ(latest.size(), 2u);
  // Over 100 comparisons show the check covered the run and was not skipped for want of data.
  EXPECT_GT(checked, 100);
}

}  // namespace
}  // namespace vorn::media
