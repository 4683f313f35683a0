/*
 * Checks InputOptionSet::Parse. It takes a command-line style string and puts -re, -f and
 * -stream_loop into their own fields. Every other "-name value" pair goes into the format_options
 * dictionary. Text it cannot take raises std::invalid_argument with the bad word in the message.
 */
#include "media/input_option_set.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorn::media {
namespace {

TEST(InputOptionSetTest, SortsToolAndLibraryOptions) {
  const InputOptionSet set = InputOptionSet::Parse(
      "-re -f mpegts -stream_loop -1 -analyzeduration 2000000 "
      "-fifo_size 100000 -probesize 5000000");
  EXPECT_TRUE(set.realtime);
  EXPECT_EQ(set.format, "mpegts");
  EXPECT_EQ(set.stream_loop, -1);
  // Options the parser does not handle itself must land in the dictionary under their names
  // without the leading dash.
  for (const char* key : {"analyzeduration", "fifo_size", "probesize"}) {
    EXPECT_NE(av_dict_get(set.format_options.Get(), key, nullptr, 0), nullptr) << key;
  }
}

// Empty text gives no realtime, no forced format, no looping and an empty dictionary.
TEST(InputOptionSetTest, EmptyTextMeansDefaults) {
  const InputOptionSet set = InputOptionSet::Parse("");
  EXPECT_FALSE(set.realtime);
  EXPECT_TRUE(set.format.empty());
  EXPECT_EQ(set.stream_loop, 0);
  EXPECT_EQ(set.format_options.Count(), 0);
}

TEST(InputOptionSetTest, NamesWhatItCannotTake) {
  // An unknown option, a non-number loop count, a trailing option with no value (quoted in the
  // message) and a bare word without a dash are each rejected.
  static const char* const kBad[][2] = {
      {"-re -bogus 1", "bogus"},
      {"-stream_loop many", "many"},
      {"-f", "'f'"},
      {"loose", "loose"},
  };
  for (const auto& c : kBad) {
    try {
      InputOptionSet::Parse(c[0]);
      ADD_FAILURE() << "accepted: " << c[0];
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c[1]), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace vorn::media
