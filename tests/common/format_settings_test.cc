/*
 * Tests two things in the format settings. SeparatorOfTimeFormat must pick the first literal
 * character out of a strftime-style format. The process-wide settings must be replaceable by tests
 * and restored afterwards.
 */
#include "common/format_settings.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

TEST(SeparatorOfTimeFormatTest, FindsTheFirstLiteralCharacter) {
  struct Case {
    const char* format;
    char expected;
  };
  // Each % directive is skipped together with any O modifier, flag or width. %D and %F count as
  // their '/' and '-' separators. A format with no literal, an empty format or a lone '%' yields
  // the fallback.
  static const Case kCases[] = {
      {"%m/%d/%y", '/'},     // C locale
      {"%d.%m.%Y", '.'},     // de_DE
      {"%Y-%m-%d", '-'},     // sv_SE
      {"%Y. %m. %d.", '.'},  // hu_HU
      {"%Oy/%Om/%Od", '/'},  // alternative digits modifier
      {"%-d.%-m.%Y", '.'},   // glibc flag
      {"%_2d/%m/%Y", '/'},   // flag and width
      {"%D", '/'},
      {"%F", '-'},
      {"%H:%M:%S", ':'},
      {"%T", ':'},
      {"%Y%m%d", '#'},  // no separator: the fallback
      {"", '#'},
      {"%", '#'},
  };
  for (const Case& c : kCases) {
    // '#' is the fallback argument, so a '#' result means no separator was found.
    EXPECT_EQ(SeparatorOfTimeFormat(c.format, '#'), c.expected) << c.format;
  }
}

TEST(FormatSettingsTest, TestsCanSetTheSeparators) {
  // The settings are global, so they are saved here and put back at the end, leaving later tests
  // unaffected.
  const FormatSettings saved = GetFormatSettings();
  FormatSettings dotted;
  dotted.DateSeparator = '.';
  dotted.TimeSeparator = '.';
  SetFormatSettingsForTesting(dotted);
  EXPECT_EQ(GetFormatSettings().DateSeparator, '.');
  EXPECT_EQ(GetFormatSettings().TimeSeparator, '.');
  // Only the date and time separators were set on a default-constructed FormatSettings, so the
  // decimal and thousand separators keep their defaults '.' and ','.
  EXPECT_EQ(GetFormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(GetFormatSettings().ThousandSeparator, ',');
  SetFormatSettingsForTesting(saved);
}

}  // namespace
}  // namespace vorn
