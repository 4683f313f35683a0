#include <gtest/gtest.h>

#include "calendar/date_templates.h"
#include "common/date_time.h"
#include "common/format_settings.h"

namespace vorn {
namespace {

// Single-digit fields everywhere, so that padded and unpadded forms differ.
const DateTime kTuesday = DateTime::Compose(2024, 3, 5, 7, 8, 9, 45);

class FormatGregorianTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = GetFormatSettings(); }
  void TearDown() override { SetFormatSettingsForTesting(saved_); }
  static void SetSeparators(char date, char time) {
    FormatSettings settings;
    settings.DateSeparator = date;
    settings.TimeSeparator = time;
    SetFormatSettingsForTesting(settings);
  }
  FormatSettings saved_;
};

TEST_F(FormatGregorianTest, PatternLanguage) {
  SetSeparators('/', ':');
  struct Case {
    const char* pattern;
    const char* expected;
  };
  static const Case kCases[] = {
      {"yyyy", "2024"},
      {"yyy", "2024"},
      {"yy", "24"},
      {"y", "24"},
      {"mm", "03"},
      {"m", "3"},
      {"dd", "05"},
      {"d", "5"},
      {"hh", "07"},
      {"h", "7"},
      {"nn", "08"},
      {"n", "8"},
      {"ss", "09"},
      {"s", "9"},
      {"zzz", "045"},
      {"z", "45"},
      {"mmm", "Mar"},
      {"mmmm", "March"},
      {"ddd", "Tue"},
      {"dddd", "Tuesday"},
      {"yyyymmdd", "20240305"},
      {"YYYYMMDD", "20240305"},      // any letter case
      {"yYyY-Mm-dD", "2024-03-05"},  // mixed case within one token
      {"yyyy/mm/dd", "2024/03/05"},
      {"hh:nn:ss.zzz", "07:08:09.045"},
      {"hh:mm", "07:08"},  // "mm" right after an hour token is minutes
      {"h:m", "7:8"},
      {"hh mm", "07 08"},
      {"hh'h'mm", "07h08"},      // quoted text does not break the link
      {"hh:nn:mm", "07:08:03"},  // after the minute token, the month again
      {"mm hh", "03 07"},
      {"hhxmm", "07x03"},  // any other letter breaks the link
      {"'yyyy'-yyyy", "yyyy-2024"},
      {"\"mm/dd\" mm", "mm/dd 03"},
      {"'it''s'", "its"},  // a quote pair closes and reopens
      {"'unterminated mm", "unterminated mm"},
      {"Rec_yyyy", "Rec_2024"},  // letters that are no token are copied
      {"\xD8\xAA\xD8\xA7\xD8\xB1\xDB\x8C\xD8\xAE-dd",
       "\xD8\xAA\xD8\xA7\xD8\xB1\xDB\x8C\xD8\xAE-05"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatGregorian(c.pattern, kTuesday), c.expected) << c.pattern;
  }
}

TEST_F(FormatGregorianTest, SeparatorsComeFromTheSettings) {
  SetSeparators('.', '-');
  EXPECT_EQ(FormatGregorian("yyyy/mm/dd hh:nn", kTuesday), "2024.03.05 07-08");
  EXPECT_EQ(FormatGregorian("yyyy'/'mm'/'dd", kTuesday), "2024/03/05");
  EXPECT_EQ(FormatDateTimeEX("dd/mm/yyyy", kTuesday, false), "05.03.2024");
}

TEST_F(FormatGregorianTest, MidnightAndTheEndOfTheDay) {
  SetSeparators('/', ':');
  EXPECT_EQ(FormatGregorian("yyyy-mm-dd hh:nn:ss.zzz dddd",
                            DateTime::Compose(2024, 12, 31, 23, 59, 59, 999)),
            "2024-12-31 23:59:59.999 Tuesday");
  EXPECT_EQ(FormatGregorian("yy-m-d h:n:s dddd", DateTime::Compose(2000, 1, 1)),
            "00-1-1 0:0:0 Saturday");
  EXPECT_EQ(FormatGregorian("yyyy-mm-dd dddd", DateTime::Compose(1969, 12, 31)),
            "1969-12-31 Wednesday");
}

}  // namespace
}  // namespace vorn
