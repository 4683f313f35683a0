#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/text_encoding.h"

namespace vorn {
namespace {

// Text without a byte-order mark is in the ANSI code page. The test runner
// (scripts/test-windows.sh) starts Wine with an English locale, whose ANSI
// code page is 1252.
TEST(AnsiTextTest, FileWithoutMarkIsInTheAnsiCodePage) {
  ASSERT_EQ(GetACP(), 1252u) << "run under an English locale (LANG=en_US.UTF-8)";
  EXPECT_EQ(LocaleToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(DecodeTextFile("M\xFCnchen"), "M\xC3\xBCnchen");
  // A mark counts only at the start, and then wins over the code page.
  EXPECT_EQ(DecodeTextFile("x\xEF\xBB\xBF"), "x\xC3\xAF\xC2\xBB\xC2\xBF");
  EXPECT_EQ(DecodeTextFile("\xEF\xBB\xBFM\xC3\xBCnchen"), "M\xC3\xBCnchen");
}

}  // namespace
}  // namespace vorn
