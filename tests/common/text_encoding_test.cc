#include "common/text_encoding.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vorn {
namespace {

using namespace std::string_literals;

const std::string kReplacementUtf8 = "\xEF\xBF\xBD";

TEST(Utf16Test, ConvertsBothWaysByteForByte) {
  struct Case {
    std::string utf8;
    std::string utf16le;
  };
  static const Case kCases[] = {
      {"", ""},
      {"A", "A\0"s},
      {"Message\r\n", "M\0e\0s\0s\0a\0g\0e\0\r\0\n\0"s},
      {"\xC3\xA9", "\xE9\0"s},                    // U+00E9, two-byte UTF-8
      {"\xD8\xB3", "\x33\x06"s},                  // U+0633, Arabic script
      {"\xE2\x82\xAC", "\xAC\x20"s},              // U+20AC, three-byte UTF-8
      {"\xEF\xBF\xBF", "\xFF\xFF"s},              // U+FFFF, last of the BMP
      {"\xF0\x9D\x84\x9E", "\x34\xD8\x1E\xDD"s},  // U+1D11E, a surrogate pair
      {"\xF4\x8F\xBF\xBF", "\xFF\xDB\xFF\xDF"s},  // U+10FFFF
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToUtf16Le(c.utf8), c.utf16le);
    EXPECT_EQ(Utf16LeToUtf8(c.utf16le), c.utf8);
    std::string be = c.utf16le;
    for (size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    EXPECT_EQ(Utf16BeToUtf8(be), c.utf8);
  }
}

TEST(Utf16Test, MalformedUtf16BecomesReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf16le;
    std::string utf8;
  };
  const Case kCases[] = {
      {"odd trailing byte", "A\0B"s, "A" + kReplacementUtf8},
      {"high surrogate at the end", "A\0\x34\xD8"s, "A" + kReplacementUtf8},
      {"high surrogate before a letter",
       "\x34\xD8"
       "B\0"s,
       kReplacementUtf8 + "B"},
      {"lone low surrogate",
       "\x1E\xDD"
       "C\0"s,
       kReplacementUtf8 + "C"},
      {"two high surrogates", "\x34\xD8\x34\xD8\x1E\xDD"s, kReplacementUtf8 + "\xF0\x9D\x84\x9E"},
  };
  for (const Case& c : kCases) EXPECT_EQ(Utf16LeToUtf8(c.utf16le), c.utf8) << c.name;
}

TEST(Utf8Test, MalformedUtf8IsReplacedNotPassedOn) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string sanitized;
  };
  const Case kCases[] = {
      {"valid text", "ab\xC3\xA9", "ab\xC3\xA9"},
      {"cut short at the end", "a\xC3", "a" + kReplacementUtf8},
      {"stray continuation byte", "\x80z", kReplacementUtf8 + "z"},
      {"overlong NUL", "\xC0\x80", kReplacementUtf8 + kReplacementUtf8},
      {"encoded surrogate", "\xED\xA0\x80", kReplacementUtf8 + kReplacementUtf8 + kReplacementUtf8},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80x",
       kReplacementUtf8 + kReplacementUtf8 + kReplacementUtf8 + kReplacementUtf8 + "x"},
      {"Latin-1 byte", "caf\xE9!", "caf" + kReplacementUtf8 + "!"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SanitizeUtf8(c.bytes), c.sanitized);
    // Every replacement becomes one UTF-16 unit U+FFFD.
    EXPECT_EQ(Utf16LeToUtf8(Utf8ToUtf16Le(c.bytes)), c.sanitized);
  }
}

TEST(CharsetTest, ConvertsFromNamedCharacterSets) {
  struct Case {
    const char* charset;
    std::string bytes;
    std::string utf8;
  };
  const Case kCases[] = {
      {"ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
      {"CP1256", "\xD3\xC7\xE1", "\xD8\xB3\xD8\xA7\xD9\x84"},  // Arabic script letters
      {"CP1252", "\x80", "\xE2\x82\xAC"},
      {"ASCII", "a\x80z", "a" + kReplacementUtf8 + "z"},  // unmapped byte
      {"UTF-8", "a\xC3", "a" + kReplacementUtf8},         // cut short at the end
      {"ISO-8859-1", "", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(CharsetToUtf8(c.bytes, c.charset), c.utf8) << c.charset;
  }
}

TEST(CharsetTest, LongInputCrossesTheConversionBuffer) {
  const std::string latin1(10000, '\xE9');
  std::string expected;
  for (int i = 0; i < 10000; ++i) expected += "\xC3\xA9";
  EXPECT_EQ(CharsetToUtf8(latin1, "ISO-8859-1"), expected);
}

TEST(CharsetTest, UnknownCharacterSetThrows) {
  EXPECT_THROW(CharsetToUtf8("x", "NO-SUCH-CHARSET-VORN"), std::runtime_error);
}

TEST(DecodeTextFileTest, ByteOrderMarkChoosesTheEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Case kCases[] = {
      {"UTF-8 mark",
       "\xEF\xBB\xBF"
       "a\xC3\xA9",
       "a\xC3\xA9"},
      {"UTF-16 LE mark",
       "\xFF\xFE"
       "a\0\xE9\0"s,
       "a\xC3\xA9"},
      {"UTF-16 BE mark",
       "\xFE\xFF"
       "\0a\0\xE9"s,
       "a\xC3\xA9"},
      {"mark alone", "\xFF\xFE", ""},
      {"UTF-16 LE cut in a unit",
       "\xFF\xFE"
       "a\0b"s,
       "a" + kReplacementUtf8},
      {"empty", "", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(DecodeTextFile(c.bytes), c.text) << c.name;
}

}  // namespace
}  // namespace vorn
