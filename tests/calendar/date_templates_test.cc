#include "calendar/date_templates.h"

#include <gtest/gtest.h>

#include <string>

#include "common/clock.h"
#include "common/date_time.h"
#include "common/format_settings.h"

namespace vorn {
namespace {

const DateTime kNowruz1403 = DateTime::Compose(2024, 3, 20, 10, 5, 7, 250);

TEST(FormatShamsiDateTest, ExpandsTheNineTokensInOrder) {
  struct Case {
    const char* pattern;
    const char* expected;
  };
  static const Case kCases[] = {
      {"yyyymmdd", "14030101"},
      {"yyyy\\mm\\dd", "1403\\01\\01"},
      {"yy-m-d HH:NN:SS", "03-1-1 10:05:07"},
      {"YYYY_MM_DD", "1403_01_01"},
      {"Yyyy/mM/Dd hh:nn:ss", "1403/01/01 10:05:07"},  // any letter case
      {"Media", "1e1ia"},                              // single m and d inside words
      {"yyy", "03y"},                                  // "yy" first, a lone "y" stays
      {"HH:mm", "10:01"},                              // "mm" is always the month
      {"h:n:s zzz", "h:n:s zzz"},                      // single letters and milliseconds stay
      {"#Record/", "#Recor1/"},
      {"", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatShamsiDate(c.pattern, kNowruz1403), c.expected) << c.pattern;
  }
}

TEST(FormatShamsiDateTest, TwoDigitFieldsAndTheClockTime) {
  struct Case {
    DateTime when;
    const char* expected;
  };
  const Case kCases[] = {
      {DateTime::Compose(2025, 3, 20, 23, 59, 58), "1403-12-30 23:59:58 03 12 30"},
      {DateTime::Compose(2024, 1, 1, 0, 0, 0), "1402-10-11 00:00:00 02 10 11"},
      {DateTime::Compose(2021, 3, 21, 9, 8, 7), "1400-01-01 09:08:07 00 1 1"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatShamsiDate("yyyy-mm-dd HH:NN:SS yy m d", c.when), c.expected);
  }
}

TEST(FormatDateTimeEXTest, ChoosesTheCalendar) {
  struct Case {
    const char* format;
    bool shamsi;
    const char* expected;
  };
  static const Case kCases[] = {
      {"yyyymmdd", false, "20240320"},
      {"yyyymmdd", true, "14030101"},
      {"yyyy-mm-dd hh:nn", false, "2024-03-20 10:05"},
      {"yyyy-mm-dd HH:NN", true, "1403-01-01 10:05"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FormatDateTimeEX(c.format, kNowruz1403, c.shamsi), c.expected) << c.format;
  }
}

// Fixes the clock and the locale's separators for DailyFolder.
class DailyFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetFormatSettings();
    SetDateSeparator('/');
    SetNow(kNowruz1403);
  }
  void TearDown() override {
    SetClockForTesting(nullptr);
    SetFormatSettingsForTesting(saved_);
  }
  static void SetNow(DateTime t) {
    SetClockForTesting([t] { return t; });
  }
  static void SetDateSeparator(char c) {
    FormatSettings settings;
    settings.DateSeparator = c;
    SetFormatSettingsForTesting(settings);
  }
  FormatSettings saved_;
};

TEST_F(DailyFolderTest, ExpandsThePlaceholders) {
  struct Case {
    const char* path;
    const char* sep;
    int32_t offset;
    const char* expected;
  };
  static const Case kCases[] = {
      {"/rec/#Date/", "-", 0, "/rec/2024-03-20/"},
      {"/rec/#ShamsiDate/", "-", 0, "/rec/1403-01-01/"},
      {"/rec/#ShamsiDate/", "-", -1, "/rec/1402-12-29/"},
      {"/rec/#Date/", "-", -1, "/rec/2024-03-19/"},
      {"/rec/#Date/", "-", 1, "/rec/2024-03-21/"},
      {"/rec/#ShamsiDate/", "-", 366, "/rec/1404-01-01/"},
      {"/rec/#date/", "-", 0, "/rec/2024-03-20/"},         // "#Date" ignores case
      {"/rec/#shamsidate/", "-", 0, "/rec/#shamsidate/"},  // "#ShamsiDate" does not
      {"/rec/#SHAMSIDATE/", "-", 0, "/rec/#SHAMSIDATE/"},
      {"/#Date/#Date/", "-", 0, "/2024-03-20/#Date/"},  // first only
      {"/#ShamsiDate/#ShamsiDate/", "-", 0, "/1403-01-01/#ShamsiDate/"},
      {"/#Date/#ShamsiDate/", "_", 0, "/2024_03_20/1403_01_01/"},
      {"/#Date/#ShamsiDate/", "", 0, "/20240320/14030101/"},
      {"/rec/plain/", "-", 0, "/rec/plain/"},
      {"", "-", 0, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(DailyFolder(c.path, c.sep, c.offset), c.expected)
        << c.path << " sep '" << c.sep << "' offset " << c.offset;
  }
}

// With "." as the locale's date separator the Solar Hijri branch still
// expands, and the Gregorian placeholder is as before.
TEST_F(DailyFolderTest, DottedLocaleDateSeparator) {
  SetDateSeparator('.');
  EXPECT_EQ(FormatGregorian("yyyy/mm/dd", kNowruz1403), "2024.03.20");
  EXPECT_EQ(DailyFolder("/rec/#ShamsiDate/", "-", 0), "/rec/1403-01-01/");
  EXPECT_EQ(DailyFolder("/rec/#Date/", "-", 0), "/rec/2024-03-20/");
  EXPECT_EQ(DailyFolder("/#Date/#ShamsiDate/", "-", -1), "/2024-03-19/1402-12-29/");
  // A "/" in the part separator is part of the Gregorian pattern, so it
  // stands for the locale's separator there.
  EXPECT_EQ(DailyFolder("#Date|#ShamsiDate", "/", 0), "2024.03.20|1403/01/01");
}

// The clock is read once for each placeholder, so a call across midnight
// names two different days.
TEST_F(DailyFolderTest, ReadsTheClockOncePerPlaceholder) {
  int reads = 0;
  SetClockForTesting([&reads] {
    return ++reads == 1 ? DateTime::Compose(2024, 3, 19, 23, 59, 59, 999)
                        : DateTime::Compose(2024, 3, 20, 0, 0, 0, 0);
  });
  EXPECT_EQ(DailyFolder("/#Date/#ShamsiDate/", "-", 0), "/2024-03-19/1403-01-01/");
  EXPECT_EQ(reads, 2);
  reads = 0;
  EXPECT_EQ(DailyFolder("/#Date/", "-", 0), "/2024-03-19/");
  EXPECT_EQ(reads, 1);
}

}  // namespace
}  // namespace vorn
