#include "common/format_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace vorn {
namespace {

TEST(SeparatorOfTimeFormatTest, FindsTheFirstLiteralCharacter) {
  struct Case {
    const char* format;
    char expected;
  };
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
    EXPECT_EQ(SeparatorOfTimeFormat(c.format, '#'), c.expected) << c.format;
  }
}

class FormatSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetFormatSettings();
    const char* lc_all = getenv("LC_ALL");
    if (lc_all) saved_lc_all_ = lc_all;
  }
  void TearDown() override {
    if (saved_lc_all_) {
      setenv("LC_ALL", saved_lc_all_->c_str(), 1);
    } else {
      unsetenv("LC_ALL");
    }
    SetFormatSettingsForTesting(saved_);
  }
  FormatSettings saved_;
  std::optional<std::string> saved_lc_all_;
};

TEST_F(FormatSettingsTest, TestsCanSetTheSeparators) {
  FormatSettings dotted;
  dotted.DateSeparator = '.';
  dotted.TimeSeparator = '.';
  SetFormatSettingsForTesting(dotted);
  EXPECT_EQ(GetFormatSettings().DateSeparator, '.');
  EXPECT_EQ(GetFormatSettings().TimeSeparator, '.');
  EXPECT_EQ(GetFormatSettings().DecimalSeparator, '.');
  EXPECT_EQ(GetFormatSettings().ThousandSeparator, ',');
}

TEST_F(FormatSettingsTest, LoadsTheEnvironmentLocale) {
  for (const char* locale : {"C", "C.UTF-8", "POSIX"}) {
    FormatSettings odd;
    odd.DateSeparator = '?';
    odd.TimeSeparator = '?';
    SetFormatSettingsForTesting(odd);
    setenv("LC_ALL", locale, 1);
    LoadFormatSettingsFromLocale();
    EXPECT_EQ(GetFormatSettings().DateSeparator, '/') << locale;
    EXPECT_EQ(GetFormatSettings().TimeSeparator, ':') << locale;
    EXPECT_EQ(GetFormatSettings().DecimalSeparator, '.') << locale;
  }
}

}  // namespace
}  // namespace vorn
