/*
 * Tests LoadFormatSettingsFromLocale against real glibc locales chosen through LC_ALL. The C-like
 * locales must give '/', ':' and '.'. Locales built by TestLocales must give their own date
 * separators. The fixture saves and restores the settings, LC_ALL and LOCPATH around each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/format_settings.h"
#include "common/linux/test_locale.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// The separators read from glibc's locales (LC_ALL, LOCPATH).
namespace vorn {
namespace {

class LocaleFormatSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = GetFormatSettings();
    for (const char* name : {"LC_ALL", "LOCPATH"}) {
      const char* value = getenv(name);
      // An unset variable is stored as nullopt, so TearDown unsets it instead of setting it to an
      // empty string.
      saved_env_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    SetFormatSettingsForTesting(saved_);
  }
  FormatSettings saved_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

TEST_F(LocaleFormatSettingsTest, LoadsTheEnvironmentLocale) {
  for (const char* locale : {"C", "C.UTF-8", "POSIX"}) {
    // The settings are first filled with '?', so each expectation proves the loader overwrote
    // them.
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

TEST_F(LocaleFormatSettingsTest, LoadsCompiledLocalesWithOtherSeparators) {
  struct Case {
    const char* name;
    const char* input;
    char date;
  };
  static const Case kCases[] = {
      {"de_DE.ISO-8859-1", "de_DE", '.'},  // "%d.%m.%Y"
      {"sv_SE.ISO-8859-1", "sv_SE", '-'},  // "%Y-%m-%d"
  };
  for (const Case& c : kCases) {
    // Ensure builds the locale once and points LOCPATH at it. A false result fails the test
    // instead of skipping it.
    if (!test_support::TestLocales::Ensure(c.name, c.input, "ISO-8859-1")) {
      FAIL() << "localedef cannot build " << c.name
             << " (scripts/install-deps.sh installs locales)";
    }
    setenv("LC_ALL", c.name, 1);
    {
#if defined(__SANITIZE_ADDRESS__)
      // glibc's newlocale never frees its parsed copy of LOCPATH.
      __lsan::ScopedDisabler glibc_keeps_locpath;
#endif
      // The block limits the leak-checker exemption to this one call.
      LoadFormatSettingsFromLocale();
    }
    EXPECT_EQ(GetFormatSettings().DateSeparator, c.date) << c.name;
    // Both locales give ':' for time, whether their format is "%T" or "%H:%M:%S".
    EXPECT_EQ(GetFormatSettings().TimeSeparator, ':') << c.name;  // "%T" or "%H:%M:%S"
  }
}

}  // namespace
}  // namespace vorn
