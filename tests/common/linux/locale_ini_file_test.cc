/*
 * Shows how IniFile decodes unmarked bytes: by the LC_CTYPE character set active at load time. A
 * UTF-8 mark decodes the same text regardless of the locale.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "common/ini_file.h"
#include "common/linux/test_locale.h"

namespace vorn {
namespace {

// Without a mark the bytes are in the locale's character set; a mark wins
// over the locale.
TEST(IniFileTest, FileWithoutMarkIsInTheLocaleCharacterSet) {
  if (!test_support::TestLocales::Ensure("de_DE.ISO-8859-1", "de_DE", "ISO-8859-1")) {
    FAIL() << "localedef cannot build de_DE.ISO-8859-1 (scripts/install-deps.sh installs locales)";
  }
  // setlocale's result is copied at once, because the next setlocale call may overwrite it.
  const std::string old_locale = setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(setlocale(LC_CTYPE, "de_DE.ISO-8859-1"), nullptr);
  IniFile latin1, marked;
  latin1.LoadFromBytes("[Caf\xE9]\nName=M\xFCnchen\n");
  marked.LoadFromBytes("\xEF\xBB\xBF[Caf\xC3\xA9]\nName=M\xC3\xBCnchen\n");
  // The locale is restored and LOCPATH removed before the checks. Passing checks therefore show
  // the text was converted to UTF-8 at load time.
  setlocale(LC_CTYPE, old_locale.c_str());
  unsetenv("LOCPATH");
  for (const IniFile* ini : {&latin1, &marked}) {
    EXPECT_EQ(ini->Sections(), (std::vector<std::string>{"Caf\xC3\xA9"}));
    // Key lookup ignores case here too: "name" finds "Name".
    EXPECT_EQ(ini->ReadString("Caf\xC3\xA9", "name", ""), "M\xC3\xBCnchen");
  }
}

}  // namespace
}  // namespace vorn
