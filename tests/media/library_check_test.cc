#include "media/library_check.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

extern "C" {
#include <libavutil/log.h>
}

#include "media_test_support.h"

namespace vorn::media {
namespace {

std::string MarkSecret(std::string_view line) {
  std::string s(line);
  for (size_t pos; (pos = s.find("SECRET")) != std::string::npos;) s.replace(pos, 6, "***");
  return "<" + s + ">";
}

// The libraries' messages pass through the filter whole, one formatted line
// at a time, and only those at the level shown.
TEST(LibraryLogFilterTest, EveryShownLineGoesThroughTheFilterWhole) {
  const std::string long_path(2000, 'p');
  struct Case {
    int level;
    std::string arg;
    std::string expected;
  };
  const Case cases[] = {
      {AV_LOG_ERROR, "rtsp://a:SECRET@h/x", "<open rtsp://a:***@h/x failed\n>"},
      // Longer than any fixed line buffer: never cut before the filter.
      {AV_LOG_ERROR, "http://h/" + long_path + "?token=SECRET",
       "<open http://h/" + long_path + "?token=*** failed\n>"},
      {AV_LOG_INFO, "rtsp://a:SECRET@h/x", ""},  // below the level shown
  };
  // The filter reaches the libraries once they are loaded, as in the
  // recorder (on Linux they are linked and loading does nothing).
  ASSERT_EQ(LoadLibrariesFrom(testing::LibrariesFolder()), "");
  SetLibraryLogging(false);
  SetLibraryLogFilter(&MarkSecret);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ::testing::internal::CaptureStderr();
    av_log(nullptr, c.level, "open %s failed\n", c.arg.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.expected);
  }
  SetLibraryLogFilter(nullptr);
  ::testing::internal::CaptureStderr();
  av_log(nullptr, AV_LOG_ERROR, "plain %s\n", "SECRET");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "plain SECRET\n");
}

}  // namespace
}  // namespace vorn::media
