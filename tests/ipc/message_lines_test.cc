/*
 * Tests the three pieces of the mailslot message text: splitting it into lines, joining lines with
 * CR LF, and encoding lines as UTF-16LE. The encoding checks use the format's example byte for
 * byte.
 */
#include "ipc/message_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

TEST(MessageLinesTest, SplitsAtEveryKindOfLineBreak) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // CR LF counts as one break and a lone CR or LF as one each. A final break adds no empty line,
  // and the text stops at the first NUL, so text that starts with NUL has no lines.
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"CH1:Started\r\n", {"CH1:Started"}},
      {"a\r\nb", {"a", "b"}},
      {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR are two breaks
      {"a\r\n\r\nb\r\n", {"a", "", "b"}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"\n", {""}},
      {"a\r", {"a"}},
      {"a\r\r", {"a", ""}},
      {std::string("a\r\nb\0c\r\nd", 9), {"a", "b"}},
      {std::string("\0abc", 4), {}},
      {std::string("ab\r\n\0", 5), {"ab"}},
      {"tab\there ok", {"tab\there ok"}},
      {"\xd8\xb4\xd8\xa8\xda\xa9\xd9\x87\r\nx", {"\xd8\xb4\xd8\xa8\xda\xa9\xd9\x87", "x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(SplitMessageLines(c.text), c.lines);
  }
}

TEST(MessageLinesTest, JoinEndsEveryLineWithCrLf) {
  EXPECT_EQ(JoinMessageLines({}), "");
  // Every line, the last included, gets CR LF, so an empty list is the only input that gives an
  // empty string.
  EXPECT_EQ(JoinMessageLines({""}), "\r\n");
  EXPECT_EQ(JoinMessageLines({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

// The example of the message format, byte for byte: user SYSTEM, computer
// PC7, text "CH1:Started" followed by CR LF.
TEST(MessageLinesTest, EncodesTheFormatExampleByteForByte) {
  static const unsigned char kExpected[] = {
      0x4D, 0x00, 0x65, 0x00, 0x73, 0x00, 0x73, 0x00, 0x61, 0x00, 0x67, 0x00, 0x65, 0x00,
      0x0D, 0x00, 0x0A, 0x00, 0x53, 0x00, 0x59, 0x00, 0x53, 0x00, 0x54, 0x00, 0x45, 0x00,
      0x4D, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x50, 0x00, 0x43, 0x00, 0x37, 0x00, 0x0D, 0x00,
      0x0A, 0x00, 0x43, 0x00, 0x48, 0x00, 0x31, 0x00, 0x3A, 0x00, 0x53, 0x00, 0x74, 0x00,
      0x61, 0x00, 0x72, 0x00, 0x74, 0x00, 0x65, 0x00, 0x64, 0x00, 0x0D, 0x00, 0x0A, 0x00};
  // Message, SYSTEM, PC7 and CH1:Started are 27 characters, and four CR LF pairs add 8 more: 35
  // UTF-16 units of two bytes each, which makes 70 bytes.
  static_assert(sizeof(kExpected) == 70);
  std::vector<std::string> lines = SplitMessageLines("CH1:Started\r\n");
  // Split drops the trailing break, and encoding puts it back, since every encoded line ends with
  // CR LF.
  lines.insert(lines.begin(), {"Message", "SYSTEM", "PC7"});
  const std::string bytes = EncodeMessageLines(lines);
  EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(kExpected), sizeof(kExpected)));
}

TEST(MessageLinesTest, EncodesBeyondAsciiAsUtf16LittleEndian) {
  // U+0634 and U+1F4FA (a surrogate pair), each line ended by CR LF.
  const std::string bytes = EncodeMessageLines({"\xd8\xb4", "\xf0\x9f\x93\xba"});
  // U+0634 takes one two-byte unit and U+1F4FA takes two, and each CR LF takes four bytes: 2 + 4 +
  // 4 + 4 = 14.
  EXPECT_EQ(bytes, std::string("\x34\x06\x0d\x00\x0a\x00"
                               "\x3d\xd8\xfa\xdc\x0d\x00\x0a\x00",
                               14));
}

}  // namespace
}  // namespace vorn
