#include <gtest/gtest.h>

#include <string>

#include "common/text_encoding.h"

namespace vorn {
namespace {

const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

TEST(CharsetTest, LocaleWithoutAChoiceTakesUtf8) {
  // The test process never calls setlocale, so its codeset is plain ASCII.
  EXPECT_EQ(LocaleToUtf8("\xD8\xB3-ok"), "\xD8\xB3-ok");
  EXPECT_EQ(LocaleToUtf8("bad\xFF"), "bad" + kReplacementUtf8);
  // A file without a mark is in that character set.
  EXPECT_EQ(DecodeTextFile("a\xC3\xA9"), "a\xC3\xA9");
  // A mark counts only at the start.
  EXPECT_EQ(DecodeTextFile("x\xEF\xBB\xBF"), "x\xEF\xBB\xBF");
}

}  // namespace
}  // namespace vorn
