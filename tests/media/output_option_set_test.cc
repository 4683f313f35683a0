/*
 * Checks how OutputOptionSet::Parse sorts an ffmpeg-style output option text into typed fields:
 * format, codec and bitstream filter selectors with their stream specifiers, maps, metadata,
 * stream ids, flags, per-stream encoding settings, and muxer options gathered in one AVDictionary.
 * Each test parses one text and compares the fields it expects. The last test checks that every
 * text it rejects throws std::invalid_argument whose message names the offending piece.
 */
#include "media/output_option_set.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn::media {
namespace {

std::string Entry(const OutputOptionSet& set, const char* key) {
  const AVDictionaryEntry* e = av_dict_get(set.format_options.Get(), key, nullptr, 0);
  return e == nullptr ? "<none>" : e->value;
}

TEST(OutputOptionSetTest, SortsTheRecorderStreamOptions) {
  const OutputOptionSet set = OutputOptionSet::Parse(
      "-c copy -f mpegts -flush_packets 0 -reset_timestamps 1  "
      "-metadata service_provider=\"VORNCo\" -streamid 0:256 -streamid 1:257 "
      "-metadata service_name=\"OKAL_TV1\"");
  // -f fills the format field instead of a dictionary entry, and a -c without specifier applies to
  // every stream, so its specifier is empty.
  EXPECT_EQ(set.format, "mpegts");
  ASSERT_EQ(set.codecs.size(), 1u);
  EXPECT_EQ(set.codecs[0].specifier, "");
  EXPECT_EQ(set.codecs[0].value, "copy");
  EXPECT_EQ(Entry(set, "flush_packets"), "0");
  // Another muxer's option is kept for whichever muxer takes it.
  EXPECT_EQ(Entry(set, "reset_timestamps"), "1");
  ASSERT_EQ(set.metadata.size(), 2u);
  EXPECT_FALSE(set.metadata[0].per_stream);
  EXPECT_EQ(set.metadata[0].key, "service_provider");
  EXPECT_EQ(set.metadata[0].value, "VORNCo");
  EXPECT_EQ(set.metadata[1].value, "OKAL_TV1");
  // Each -streamid "index:id" becomes an (index, id) pair, kept in the order given.
  const std::vector<std::pair<int, int>> ids = {{0, 256}, {1, 257}};
  EXPECT_EQ(set.stream_ids, ids);
}

TEST(OutputOptionSetTest, ReadsMapsWithTheirMarks) {
  struct MapCase {
    const char* text;
    bool negative;
    bool optional;
    const char* specifier;
  };
  // A map reads as an optional leading '-' (negative), input index 0, an optional ":specifier" and
  // an optional trailing '?' (optional). The specifier is kept without the index, the colon or the
  // marks, so "-0:d?" gives negative, optional and "d".
  static const MapCase kCases[] = {
      {"0", false, false, ""},
      {"0:v", false, false, "v"},
      {"0:a:1", false, false, "a:1"},
      {"0:2", false, false, "2"},
      {"0:#0x101", false, false, "#0x101"},
      {"0:i:257", false, false, "i:257"},
      {"-0:a", true, false, "a"},
      {"0:s?", false, true, "s"},
      {"-0:d?", true, true, "d"},
  };
  for (const MapCase& c : kCases) {
    // Each map text is parsed on its own, so exactly one map entry is expected per case.
    const OutputOptionSet set = OutputOptionSet::Parse(std::string("-map ") + c.text);
    ASSERT_EQ(set.maps.size(), 1u) << c.text;
    EXPECT_EQ(set.maps[0].negative, c.negative) << c.text;
    EXPECT_EQ(set.maps[0].optional, c.optional) << c.text;
    EXPECT_EQ(set.maps[0].specifier, c.specifier) << c.text;
  }
}

TEST(OutputOptionSetTest, GivesCodecSelectorsTheirMediaType) {
  const OutputOptionSet set = OutputOptionSet::Parse(
      "-vcodec copy -acodec copy -scodec copy -c:v:1 copy -codec:a copy "
      "-bsf:v h264_mp4toannexb -bsf:a aac_adtstoasc -vn -an -sn -dn");
  std::vector<std::string> specs;
  for (const auto& c : set.codecs) specs.push_back(c.specifier);
  // -vcodec, -acodec and -scodec take the specifiers v, a and s, -c:v:1 and -codec:a keep their
  // own, and the five entries follow the order of the text.
  EXPECT_EQ(specs, (std::vector<std::string>{"v", "a", "s", "v:1", "a"}));
  ASSERT_EQ(set.bitstream_filters.size(), 2u);
  EXPECT_EQ(set.bitstream_filters[0].specifier, "v");
  EXPECT_EQ(set.bitstream_filters[1].value, "aac_adtstoasc");
  // The four -xn options each set a flag rather than adding a list entry.
  EXPECT_TRUE(set.no_video && set.no_audio && set.no_subtitle && set.no_data);
}

TEST(OutputOptionSetTest, PutsLibraryOptionsWhereTheyBelong) {
  const OutputOptionSet set = OutputOptionSet::Parse(
      "-muxrate 4000000 -mpegts_flags +resend_headers -hls_time 2 "
      "-hls_list_size 5 -hls_flags delete_segments -movflags +faststart "
      "-pkt_size 1316 -b:v 2M -metadata:s:a:0 language=eng -muxdelay 0.1");
  // Options of different muxers and of the output layer all land in the one dictionary, each value
  // as a string.
  EXPECT_EQ(Entry(set, "muxrate"), "4000000");
  EXPECT_EQ(Entry(set, "mpegts_flags"), "+resend_headers");
  EXPECT_EQ(Entry(set, "hls_list_size"), "5");
  EXPECT_EQ(Entry(set, "pkt_size"), "1316");
  // -movflags is recorded through movflags_given; the test checks only that flag, not where the
  // value goes.
  EXPECT_TRUE(set.movflags_given);
  // -b:v becomes a codec option named b with specifier v, kept apart from the muxer dictionary.
  ASSERT_EQ(set.codec_options.size(), 1u);
  EXPECT_EQ(set.codec_options[0].name, "b");
  EXPECT_EQ(set.codec_options[0].specifier, "v");
  ASSERT_EQ(set.metadata.size(), 1u);
  // -metadata:s:a:0 is per stream, and its specifier is what follows the s: prefix.
  EXPECT_TRUE(set.metadata[0].per_stream);
  EXPECT_EQ(set.metadata[0].specifier, "a:0");
  // -muxdelay is read as a number of seconds in a double.
  EXPECT_DOUBLE_EQ(set.mux_delay_seconds, 0.1);
}

TEST(OutputOptionSetTest, SortsTheEncodingSettingsOfTheTool) {
  const OutputOptionSet set = OutputOptionSet::Parse(
      "-b 300k -aspect 16:9 -q:v 4 -qscale:a 2 -force_key_frames expr:gte(t,n_forced*2) "
      "-filter:v hflip -af volume=2 -s 320x180 -r 25 -ar 44100 -ac 2 -pix_fmt yuv420p");
  // A bare -b is the video bit rate, as the ffmpeg tool reads it.
  ASSERT_EQ(set.codec_options.size(), 1u);
  EXPECT_EQ(set.codec_options[0].name, "b");
  EXPECT_EQ(set.codec_options[0].specifier, "v");
  struct Expected {
    const std::vector<PerStreamValue>& list;
    std::vector<std::pair<std::string, std::string>> values;  // specifier, value
  };
  // Each setting goes to its own PerStreamValue list, keeping the specifier the option carries:
  // -af gives "a" just as -filter:v gives "v", while -s, -r and the rest without one give "".
  const Expected kExpected[] = {
      {set.aspects, {{"", "16:9"}}},
      {set.qscales, {{"v", "4"}, {"a", "2"}}},
      {set.key_frames, {{"", "expr:gte(t,n_forced*2)"}}},
      {set.filters, {{"v", "hflip"}, {"a", "volume=2"}}},
      {set.sizes, {{"", "320x180"}}},
      {set.frame_rates, {{"", "25"}}},
      {set.sample_rates, {{"", "44100"}}},
      {set.channel_counts, {{"", "2"}}},
      {set.pixel_formats, {{"", "yuv420p"}}},
  };
  // Lists are compared as (specifier, value) pairs, so both the order and the specifiers must
  // match.
  for (const Expected& e : kExpected) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const PerStreamValue& v : e.list) got.emplace_back(v.specifier, v.value);
    EXPECT_EQ(got, e.values);
  }
}

TEST(OutputOptionSetTest, NamesWhatItCannotTake) {
  struct ErrorCase {
    const char* text;
    const char* named;
  };
  // Each message must contain the piece shown, covering an unknown option, an option with no
  // value, a map of input 1, a bad or incomplete stream id, metadata without '=', an unaccepted
  // metadata specifier, a bare word, a non-numeric delay and an open quote from the tokenizer.
  static const ErrorCase kCases[] = {
      {"-c copy -no_such_option 1", "no_such_option"},
      {"-f", "'f'"},
      {"-map 1:v", "-map 1:v"},
      {"-streamid x:256", "x:256"},
      {"-streamid 0", "'0'"},
      {"-metadata novalue", "novalue"},
      {"-metadata:p:0 a=b", "p:0"},
      {"copy", "'copy'"},
      {"-muxdelay soon", "soon"},
      {"-metadata title=\"open", "Unterminated"},
  };
  for (const ErrorCase& c : kCases) {
    try {
      OutputOptionSet::Parse(c.text);
      // ADD_FAILURE lets the loop go on to the remaining cases where FAIL would leave the test.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos)
          << c.text << " -> " << e.what();
    }
  }
}

}  // namespace
}  // namespace vorn::media
