#include "media/library_check.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/display.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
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

// The Windows build binds each library function on its first call (delay
// loading): the floating-point arguments of that first call must reach the
// function as given, whichever argument register carries them. The
// functions here are called nowhere else, so each call is the first one.
TEST(LibraryCallTest, FirstCallPassesFloatingPointArguments) {
  ASSERT_EQ(LoadLibrariesFrom(testing::LibrariesFolder()), "");

  // Variance and quality, the first and second arguments: 7 coefficients.
  SwsVector* gauss = sws_getGaussianVec(2.0, 3.0);
  ASSERT_NE(gauss, nullptr);
  EXPECT_EQ(gauss->length, 7);
  sws_freeVec(gauss);

  // The angle, the second argument: a quarter turn.
  int32_t matrix[9] = {};
  av_display_rotation_set(matrix, 90.0);
  EXPECT_EQ(matrix[0], 0);
  EXPECT_EQ(matrix[1], 1 << 16);
  EXPECT_EQ(matrix[3], -(1 << 16));

  // The value, the third argument.
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(av_opt_set_double(context, "qcomp", 0.25, 0), 0);
  EXPECT_FLOAT_EQ(context->qcompress, 0.25f);
  avcodec_free_context(&context);
}

}  // namespace
}  // namespace vorn::media
