/*
 * Tests IniFile, which decodes bytes by their byte order mark and then parses sections and keys.
 * The cases cover UTF-8 and both UTF-16 marks, and every line-end kind. They also cover the rules
 * where INI readers differ: case, blanks, comments, repeated keys and sections, and broken
 * headers. ReadInteger's number parsing and loading from disk are tested too, including missing,
 * folder and unreadable paths.
 */
#include "common/ini_file.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "common/text_encoding.h"
#include "support/test_system.h"

namespace vorn {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

// A channel file as the service reads it, with a channel name in Arabic
// script so that every encoding has to carry more than ASCII.
const std::string kChannelFile =
    "[\xD8\xB4\xD8\xA8\xDA\xA9\xD9\x87 1]\r\n"
    "Input=udp://239.1.1.1:1234\r\n"
    "Monitoring=9100\r\n"
    "[1]\r\n"
    "Protocol=1\r\n"
    "Stream=0.0.0.0:8080\r\n"
    "Record=/rec/\xD9\x81\xDB\x8C\xD9\x84\xD9\x85/#Date/\r\n";

// Swaps each byte pair of the little-endian encoding to get big-endian. A trailing odd byte would
// stay in place.
std::string Utf16Be(const std::string& utf8) {
  std::string bytes = Utf8ToUtf16Le(utf8);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  return bytes;
}

TEST(IniFileTest, ReadsEveryByteOrderMark) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Every case carries its mark, so the decoding is chosen by the mark and not by the locale.
  const Case kCases[] = {
      {"UTF-8 with mark", "\xEF\xBB\xBF" + kChannelFile},
      {"UTF-16 LE", "\xFF\xFE" + Utf8ToUtf16Le(kChannelFile)},
      {"UTF-16 BE", "\xFE\xFF" + Utf16Be(kChannelFile)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    IniFile ini;
    ini.LoadFromBytes(c.bytes);
    // Sections come back in file order, already converted to UTF-8.
    const std::vector<std::string> expected = {"\xD8\xB4\xD8\xA8\xDA\xA9\xD9\x87 1", "1"};
    EXPECT_EQ(ini.Sections(), expected);
    EXPECT_EQ(ini.ReadString("\xD8\xB4\xD8\xA8\xDA\xA9\xD9\x87 1", "Input", ""),
              "udp://239.1.1.1:1234");
    EXPECT_EQ(ini.ReadInteger("\xD8\xB4\xD8\xA8\xDA\xA9\xD9\x87 1", "Monitoring", 0), 9100);
    EXPECT_EQ(ini.ReadString("1", "Record", ""), "/rec/\xD9\x81\xDB\x8C\xD9\x84\xD9\x85/#Date/");
  }
}

TEST(IniFileTest, LineEndsOfEveryKind) {
  // CRLF, lone LF and lone CR each end a line. The doubled end between the sections makes an empty
  // line that is skipped.
  for (const char* eol : {"\r\n", "\n", "\r"}) {
    const std::string e = eol;
    IniFile ini;
    ini.LoadFromBytes("[A]" + e + "x=1" + e + e + "[B]" + e + "y=2");
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(ini.ReadString("A", "x", "-"), "1");
    EXPECT_EQ(ini.ReadString("B", "y", "-"), "2");
  }
}

// One file with the details where INI readers differ, looked up in a table.
class IniRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each line exercises one parsing rule, and the tables in the tests below look its result up.
    ini_.LoadFromBytes(
        "orphan=before any section\n"
        "[Common]\n"
        "Split=M\n"
        "  DailyFolder  =  yyyy-mm-dd  \n"
        "; Split=H\n"
        "# Split=X\n"
        "Split=H\n"
        "Empty=\n"
        "NoEqualsSign\n"
        "Codec=-c:v copy -metadata title=\"a = b\"\n"
        "Spaced Key = v a l\n"
        "\t[ Spaced Section ]\t\n"
        "k=1\n"
        "[common]\n"
        "Added=yes\n"
        "Split=S\n"
        "[Broken\n"
        "inside=broken\n"
        "[Numbers]\n"
        "plain=42\n"
        "blanks= -7 \n"
        "hex=0x10\n"
        "dollar=$1F\n"
        "fraction=1.5\n"
        "word=abc\n"
        "empty=\n"
        "huge=99999999999\n"
        "min=-2147483648\n");
  }
  IniFile ini_;
};

TEST_F(IniRulesTest, StringLookups) {
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  static const Case kCases[] = {
      {"Common", "Split", "M"},                 // first of a repeated key wins
      {"COMMON", "split", "M"},                 // names ignore letter case
      {"common", "DAILYFOLDER", "yyyy-mm-dd"},  // blanks around key and value dropped
      {"Common", "Empty", ""},                  // present but empty: not the default
      {"Common", "NoEqualsSign", "<def>"},      // a line without "=" is no key
      {"Common", "Codec", "-c:v copy -metadata title=\"a = b\""},  // split at the first "="
      {"Common", "Spaced Key", "v a l"},
      {"Common", "Added", "yes"},  // a repeated section adds its keys
      {"Spaced Section", "k", "1"},
      {"spaced section", "K", "1"},
      {"Common", "orphan", "<def>"},  // keys before any section are dropped
      {"Broken", "inside", "<def>"},  // "[Broken" opens no section
      {"Numbers", "inside", "<def>"},
      {"Missing", "Split", "<def>"},
      {"Common", "Missing", "<def>"},
      {"Common", "; Split", "<def>"},  // comments are not keys
      {"Common", "# Split", "<def>"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ini_.ReadString(c.section, c.key, "<def>"), c.expected)
        << "[" << c.section << "] " << c.key;
  }
}

TEST_F(IniRulesTest, IntegerLookups) {
  struct Case {
    const char* key;
    int32_t expected;
  };
  // Integers follow the StrToInt rules: blanks, "0x" and "$" are accepted. A fraction, a word, an
  // empty value or a value beyond int32 gives the default -1, while INT32_MIN parses.
  static const Case kCases[] = {
      {"plain", 42}, {"blanks", -7}, {"hex", 16},  {"dollar", 31},     {"fraction", -1},
      {"word", -1},  {"empty", -1},  {"huge", -1}, {"min", INT32_MIN}, {"absent", -1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ini_.ReadInteger("Numbers", c.key, -1), c.expected) << c.key;
  }
}

TEST_F(IniRulesTest, SectionsInFileOrderEachOnce) {
  // "[common]" merges into the first spelling "Common", and "[Broken" opens nothing, so only three
  // sections are listed.
  EXPECT_EQ(ini_.Sections(), (std::vector<std::string>{"Common", "Spaced Section", "Numbers"}));
  EXPECT_TRUE(ini_.SectionExists("NUMBERS"));
  EXPECT_FALSE(ini_.SectionExists("Broken"));
  // A key with an empty value exists, unlike a key placed before any section.
  EXPECT_TRUE(ini_.ValueExists("common", "empty"));
  EXPECT_FALSE(ini_.ValueExists("common", "orphan"));
}

TEST(IniFileTest, EmptyAndCommentOnlyFilesHaveNoSections) {
  // An empty file, a bare UTF-8 mark, a bare UTF-16 LE mark and a comments-only file all parse to
  // no sections.
  for (const std::string& bytes : {""s, "\xEF\xBB\xBF"s, "\xFF\xFE"s, "; only\n# comments\n"s}) {
    IniFile ini;
    ini.LoadFromBytes(bytes);
    EXPECT_TRUE(ini.Sections().empty());
  }
}

class IniFileOnDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::MakeTempFolder("vorn_ini_");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    // Gives the owner full rights on the folder, ignoring any error, so that remove_all can clear
    // it.
    fs::permissions(dir_, fs::perms::owner_all, ec);
    fs::remove_all(dir_);
  }
  void Write(const fs::path& p, const std::string& bytes) {
    // Binary mode writes the marks and CR bytes unchanged.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(IniFileOnDiskTest, LoadsAFileAndReloadingReplacesTheContent) {
  Write(dir_ / "a.ini", "\xFF\xFE" + Utf8ToUtf16Le("[Common]\r\nSplit=M\r\n"));
  Write(dir_ / "b.ini", "[Other]\nk=v\n");
  IniFile ini;
  ini.LoadFromFile((dir_ / "a.ini").string());
  EXPECT_EQ(ini.ReadString("Common", "Split", "H"), "M");
  ini.LoadFromFile((dir_ / "b.ini").string());
  // The second load drops everything from the first, so the old key falls back to its default.
  EXPECT_EQ(ini.ReadString("Common", "Split", "H"), "H");
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Other"}));
}

TEST_F(IniFileOnDiskTest, MissingFileReadsAsEmpty) {
  IniFile ini;
  ini.LoadFromBytes("[Old]\nk=v\n");
  // A missing file, or a missing folder, leaves the object empty without throwing, and the earlier
  // content is dropped.
  for (const fs::path& p : {dir_ / "none.ini", dir_ / "no-folder" / "none.ini"}) {
    ini.LoadFromFile(p.string());
    EXPECT_TRUE(ini.Sections().empty()) << p;
    EXPECT_EQ(ini.ReadInteger("Old", "k", 7), 7);
  }
}

TEST_F(IniFileOnDiskTest, FolderIsAnError) {
  IniFile ini;
  // Opening a folder raises std::runtime_error instead of reading as empty.
  EXPECT_THROW(ini.LoadFromFile(dir_.string()), std::runtime_error);
}

#ifndef _WIN32
// Run by tests/plain_user.sh: root reads whatever the mode says. (Windows
// modes only mark files read-only.)
TEST_F(IniFileOnDiskTest, UnreadableFileIsAnErrorAsPlainUser) {
  // Root can read a file whatever its mode, so this check only holds for another user.
  if (geteuid() == 0) GTEST_SKIP() << "needs a plain user: tests/plain_user.sh runs it as one";
  IniFile ini;
  Write(dir_ / "locked.ini", "[A]\n");
  // Mode 0 removes every permission, so the open fails.
  chmod((dir_ / "locked.ini").c_str(), 0);
  EXPECT_THROW(ini.LoadFromFile((dir_ / "locked.ini").string()), std::runtime_error);
}
#endif

}  // namespace
}  // namespace vorn
