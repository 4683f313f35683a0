/*
 * Tests the text, number and path helpers. GetSubStr splits fields off the front of a string.
 * FixZero pads numbers, and the URL check and replace functions are also covered. StrToInt and its
 * variants parse integers or fail. The program-folder lookups GetExePath and GetTConfigPath are
 * exercised through SetExePathForTesting. That override is global, so every test that sets it
 * clears it again with an empty string.
 */
#include "common/helpers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "common/date_time.h"
#include "support/test_system.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

TEST(GetSubStrTest, TakesTheLeadingField) {
  struct Case {
    const char* text;
    const char* sep;
    const char* result;
    const char* rest;
  };
  // GetSubStr returns the text before the first separator and removes that text and the separator
  // from s. When the separator is absent or empty, it returns "" and leaves s untouched.
  static const Case kCases[] = {
      {"12:30:45", ":", "12", "30:45"},
      {"2024-05-01T10:00:00", "T", "2024-05-01", "10:00:00"},
      {"2024-05-01 10:00:00", "T", "", "2024-05-01 10:00:00"},  // not found: untouched
      {"2024-05-01T10:00:00", "t", "", "2024-05-01T10:00:00"},  // case-sensitive
      {"abc", "", "", "abc"},                                   // empty separator
      {":abc", ":", "", "abc"},                                 // separator first
      {"abc:", ":", "abc", ""},
      {"a::b::c", "::", "a", "b::c"},  // separators longer than one character
      {"", ":", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.sep);
    std::string s = c.text;
    EXPECT_EQ(GetSubStr(s, c.sep), c.result);
    EXPECT_EQ(s, c.rest);
  }
}

TEST(GetSubStrTest, RepeatedCallsWalkThroughTheFields) {
  std::string s = "12:30:45";
  EXPECT_EQ(GetSubStr(s, ":"), "12");
  EXPECT_EQ(GetSubStr(s, ":"), "30");
  // No ':' remains in "45", so the third call returns "" and leaves s as "45". The last field must
  // be read from s itself.
  EXPECT_EQ(GetSubStr(s, ":"), "");
  EXPECT_EQ(s, "45");
}

TEST(FixZeroTest, PadsButNeverCuts) {
  struct Case {
    const char* s;
    int32_t len;
    const char* expected;
  };
  // FixZero pads on the left with '0' up to len and never shortens. A length of zero or below
  // returns the text unchanged.
  static const Case kCases[] = {
      {"7", 5, "00007"}, {"123456", 5, "123456"}, {"", 2, "00"}, {"12345", 5, "12345"},
      {"42", 0, "42"},   {"42", -3, "42"},        {"1", 1, "1"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(FixZero(c.s, c.len), c.expected) << c.s << " len " << c.len;
  }
}

TEST(IsValidURLTest, RecognisesNetworkSchemesAtTheStartOnly) {
  struct Case {
    const char* url;
    bool valid;
  };
  // The scheme must start the text and be followed by "://", and letter case is ignored. A leading
  // blank, a prefix such as "xhttp", a single slash or the file scheme all fail.
  static const Case kCases[] = {
      {"UDP://source:1234", true},
      {"rtsp://cam/live", true},
      {"http://host/a.ts", true},
      {"HTTPS://host/", true},
      {"ftp://host/x", true},
      {"rtmp://host/app", true},
      {"rtp://239.0.0.1:5004", true},
      {"D:\\clips\\a.ts", false},
      {"/srv/clips/a.ts", false},
      {"", false},
      {" http://host/", false},
      {"xhttp://host/", false},
      {"file:///srv/a.ts", false},
      {"udp:/host", false},
      {"http:", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(IsValidURL(c.url), c.valid) << "'" << c.url << "'";
}

TEST(TextHelpersTest, Replacements) {
  struct Case {
    const char* s;
    const char* from;
    const char* to;
    const char* first_ignore_case;
    const char* all_ignore_case;
    const char* all;
  };
  // Matching runs left to right and resumes after each replacement. So "aaa" with "aa"→"b" gives
  // "ba", and "b"→"bb" is not rescanned. An empty pattern changes nothing, and ReplaceAll alone is
  // case-sensitive.
  static const Case kCases[] = {
      {"/r/#Date/#DATE/", "#date", "X", "/r/X/#DATE/", "/r/X/X/", "/r/#Date/#DATE/"},
      {"aaa", "aa", "b", "ba", "ba", "ba"},        // left to right, no overlap
      {"abc", "b", "bb", "abbc", "abbc", "abbc"},  // the replacement is not rescanned
      {"abc", "", "x", "abc", "abc", "abc"},
      {"abc", "z", "x", "abc", "abc", "abc"},
      {"MediA", "a", "1", "Medi1", "Medi1", "MediA"},
      {"", "a", "b", "", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.s) + " " + c.from + "->" + c.to);
    EXPECT_EQ(ReplaceFirstIgnoreCase(c.s, c.from, c.to), c.first_ignore_case);
    EXPECT_EQ(ReplaceAllIgnoreCase(c.s, c.from, c.to), c.all_ignore_case);
    EXPECT_EQ(ReplaceAll(c.s, c.from, c.to), c.all);
  }
  // Only the ASCII letters A–Z are lowered. The two-byte sequence is kept byte for byte.
  EXPECT_EQ(LowerAscii("AbC-\xC3\x89z"), "abc-\xC3\x89z");  // non-ASCII bytes untouched
  EXPECT_TRUE(Contains("abc", "bc"));
  EXPECT_FALSE(Contains("abc", "BC"));
}

TEST(TextHelpersTest, PathParts) {
  struct Case {
    const char* path;
    const char* folder;
    const char* name;
    const char* with_delimiter;
  };
  // ExtractFilePath keeps the trailing delimiter. IncludeTrailingPathDelimiter adds one only when
  // it is missing, so even an empty path becomes "/".
  static const Case kCases[] = {
      {"/srv/rec/a.ts", "/srv/rec/", "a.ts", "/srv/rec/a.ts/"},
      {"/srv/rec/", "/srv/rec/", "", "/srv/rec/"},
      {"a.ts", "", "a.ts", "a.ts/"},
      {"/", "/", "", "/"},
      {"", "", "", "/"},
  };
  for (const Case& c : kCases) {
    const std::string path = test_support::NativePath(c.path);
    SCOPED_TRACE(path);
    EXPECT_EQ(ExtractFilePath(path), test_support::NativePath(c.folder));
    EXPECT_EQ(ExtractFileName(path), c.name);
    EXPECT_EQ(IncludeTrailingPathDelimiter(path), test_support::NativePath(c.with_delimiter));
  }
}

TEST(StrToIntTest, ParsesThePlatformIntegerSyntax) {
  struct Case {
    const char* text;
    std::optional<int64_t> as_int64;  // nullopt: not an integer
    bool fits_int32;
  };
  // The accepted syntax is surrounding blanks, one optional sign, leading zeros, and "$" or "0x"
  // hex after the sign. Inner blanks, a doubled sign, a bare prefix, a fraction or a value one
  // past either int64 bound are rejected.
  static const Case kCases[] = {
      {"42", 42, true},
      {" 42 ", 42, true},
      {"\t-7", -7, true},
      {"+7", 7, true},
      {"007", 7, true},
      {"$1F", 31, true},
      {"0x1f", 31, true},
      {"0X10", 16, true},
      {"-$10", -16, true},
      {"2147483647", 2147483647, true},
      {"-2147483648", -2147483648LL, true},
      {"2147483648", 2147483648LL, false},
      {"9223372036854775807", INT64_MAX, false},
      {"-9223372036854775808", INT64_MIN, false},
      {"9223372036854775808", std::nullopt, false},
      {"-9223372036854775809", std::nullopt, false},
      {"", std::nullopt, false},
      {"  ", std::nullopt, false},
      {"12a", std::nullopt, false},
      {"1.5", std::nullopt, false},
      {"1 2", std::nullopt, false},
      {"- 5", std::nullopt, false},
      {"--5", std::nullopt, false},
      {"0x", std::nullopt, false},
      {"$", std::nullopt, false},
      {"$G", std::nullopt, false},
      {"b:8080", std::nullopt, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // The Def variants return -99 wherever the throwing variants raise EConvertError.
    EXPECT_EQ(StrToInt64Def(c.text, -99), c.as_int64.value_or(-99));
    if (c.as_int64) {
      EXPECT_EQ(StrToInt64(c.text), *c.as_int64);
    } else {
      EXPECT_THROW(StrToInt64(c.text), EConvertError);
    }
    // The 32-bit forms reject 2147483648 and the 64-bit extremes even though StrToInt64 accepts
    // them.
    if (c.fits_int32) {
      EXPECT_EQ(StrToInt(c.text), *c.as_int64);
      EXPECT_EQ(StrToIntDef(c.text, -99), *c.as_int64);
    } else {
      EXPECT_THROW(StrToInt(c.text), EConvertError);
      EXPECT_EQ(StrToIntDef(c.text, -99), -99);
    }
  }
}

TEST(StrToIntTest, ErrorNamesTheText) {
  try {
    StrToInt("12a");
    FAIL() << "no error raised";
  } catch (const EConvertError& e) {
    // The message quotes the rejected text exactly as given.
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
}

TEST(GetExePathTest, IsTheFolderOfTheRunningExecutable) {
  const std::string path = GetExePath();
  ASSERT_FALSE(path.empty());
  // The folder always ends with the platform delimiter.
  EXPECT_EQ(path.back(), platform::kPathDelim);
  EXPECT_TRUE(test_support::SameFolder(path, VORN_TEST_BIN_DIR)) << path;
}

// An override is stored with exactly one trailing delimiter whether or not one was given. An empty
// override returns to the real program folder.
TEST(GetExePathTest, OverrideGetsATrailingSeparatorAndCanBeCleared) {
  const std::string folder = test_support::NativePath("/opt/vorn");
  SetExePathForTesting(folder);
  EXPECT_EQ(GetExePath(), folder + platform::kPathDelim);
  SetExePathForTesting(folder + platform::kPathDelim);
  EXPECT_EQ(GetExePath(), folder + platform::kPathDelim);
  SetExePathForTesting("");
  EXPECT_TRUE(test_support::SameFolder(GetExePath(), VORN_TEST_BIN_DIR));
}

TEST(GetTConfigPathTest, FallbackDropsTwoFolderLevels) {
  struct Case {
    const char* exe_path;
    const char* expected;
  };
  // With no TConfig.ini beside the program, the fallback is two folder levels above the program
  // folder: "/a/b/c/" gives "/a/". Fewer levels stop at the root. The "/nonexistent-vorn" paths
  // give the same answers, so the fallback comes from the path text and not from the disk.
  static const Case kCases[] = {
      {"/a/b/c/", "/a/TConfig.ini"},
      {"/svc/", "/TConfig.ini"},
      {"/nonexistent-vorn/a/b/c/", "/nonexistent-vorn/a/TConfig.ini"},
      {"/nonexistent-vorn/svc/rec/bin/", "/nonexistent-vorn/svc/TConfig.ini"},
      {"/nonexistent-vorn/b/", "/TConfig.ini"},
      {"/nonexistent-vorn/", "/TConfig.ini"},
      {"/", "/TConfig.ini"},
  };
  for (const Case& c : kCases) {
    SetExePathForTesting(test_support::NativePath(c.exe_path));
    EXPECT_EQ(GetTConfigPath(), test_support::NativePath(c.expected)) << c.exe_path;
  }
  // Clears the override so later tests see the real program folder.
  SetExePathForTesting("");
}

// A program folder three levels deep in a fresh temporary folder.
class TConfigFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test_support::MakeTempFolder("vorn_tconfig_");
    ASSERT_FALSE(root_.empty());
    // A program folder at root/svc/rec/bin puts the two-levels-up fallback at
    // root/svc/TConfig.ini.
    program_ = root_ / "svc" / "rec" / "bin";
    fs::create_directories(program_);
    SetExePathForTesting(program_.string());
  }
  void TearDown() override {
    // The override is cleared before the folder is deleted, so no later lookup points into a
    // removed folder.
    SetExePathForTesting("");
    fs::remove_all(root_);
  }
  // Writes one section header, so the file exists with content.
  static void Touch(const fs::path& p) { std::ofstream(p) << "[Common]\n"; }

  fs::path root_, program_;
};

TEST_F(TConfigFolderTest, FallbackIsReturnedWhetherOrNotItExists) {
  const std::string fallback = (root_ / "svc" / "TConfig.ini").string();
  EXPECT_EQ(GetTConfigPath(), fallback);
  Touch(fallback);
  // The same path comes back whether the fallback file is absent or present.
  EXPECT_EQ(GetTConfigPath(), fallback);
}

TEST_F(TConfigFolderTest, FileBesideTheExecutableWinsOverTheFallback) {
  Touch(root_ / "svc" / "TConfig.ini");
  Touch(program_ / "TConfig.ini");
  // When both files exist, the one in the program folder is chosen.
  EXPECT_EQ(GetTConfigPath(), (program_ / "TConfig.ini").string());
}

}  // namespace
}  // namespace vorn
