/*
 * Tests three steps: turning a day's index text into recorded ranges and gaps (ReadRecordedDay
 * then RecordedDayJson), strict parsing and printing of date folder names (ParseRecordingDate and
 * RecordingDateText), and listing the days whose folder holds an index inside a look-back window
 * (ListRecordedDays then RecordedDaysJson). The expected JSON is compared as whole strings.
 */
#include "recording/recorded_ranges.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace vorn {
namespace {

// Each case has a name for failure messages, the raw index text, and the exact JSON expected for
// the date 2026-12-15.
struct DayCase {
  const char* name;
  const char* index;
  const char* json;
};

// Index texts as the recorder writes them (CR LF), and the answer for them.
const DayCase kDays[] = {
    {"empty index", "", R"({"date":"2026-12-15","ranges":[],"gaps":[]})"},
    {"one line", "10:00:00=00001.ts:0\r\n",
     R"({"date":"2026-12-15","ranges":[{"start":"10:00:00","end":"10:00:00","bytes":0}],"gaps":[]})"},
    {"steps of up to three seconds stay one range",
     "10:00:00=00001.ts:0\r\n10:00:00=00001.ts:100\r\n10:00:01=00001.ts:250\r\n"
     "10:00:04=00001.ts:400\r\n",
     R"({"date":"2026-12-15","ranges":[{"start":"10:00:00","end":"10:00:04","bytes":400}],"gaps":[]})"},
    {"two outages: three ranges, two gaps, bytes by file growth",
     "10:00:00=00001.ts:0\r\n10:00:01=00001.ts:1000\r\n10:00:02=00001.ts:2000\r\n"
     // a stall inside the run: same file, 4 s later
     "10:00:06=00001.ts:2500\r\n10:00:07=00001.ts:3500\r\n"
     // the run ended and a new one started a new file
     "10:01:00=00002.ts:0\r\n10:01:01=00002.ts:700\r\n",
     R"({"date":"2026-12-15","ranges":[)"
     R"({"start":"10:00:00","end":"10:00:02","bytes":2000},)"
     R"({"start":"10:00:06","end":"10:00:07","bytes":1500},)"
     R"({"start":"10:01:00","end":"10:01:01","bytes":700}],)"
     R"("gaps":[{"start":"10:00:02","end":"10:00:06"},{"start":"10:00:07","end":"10:01:00"}]})"},
    {"a new file in the same range counts from its start",
     "13:59:59=00003.ts:9000\r\n14:00:00=00004.ts:188\r\n14:00:01=00004.ts:376\r\n",
     R"({"date":"2026-12-15","ranges":[{"start":"13:59:59","end":"14:00:01","bytes":9376}],"gaps":[]})"},
    {"the clock set back starts a range without a gap",
     "10:00:00=00001.ts:0\r\n10:00:01=00001.ts:100\r\n09:30:00=00001.ts:200\r\n"
     "09:30:01=00001.ts:300\r\n",
     R"({"date":"2026-12-15","ranges":[{"start":"10:00:00","end":"10:00:01","bytes":100},)"
     R"({"start":"09:30:00","end":"09:30:01","bytes":200}],"gaps":[]})"},
    {"lines that do not parse are passed over, and a last line still being written",
     "10:00:00=00001.ts:0\r\ngarbage\r\n1:00:01=00001.ts:5\r\n10:00:02=:5\r\n"
     "10:00:02=00001.ts:x\r\n25:00:00=00001.ts:9\r\n10:00:02=00001.ts:50\r\n10:00:03=00001.ts:9",
     R"({"date":"2026-12-15","ranges":[{"start":"10:00:00","end":"10:00:02","bytes":50}],"gaps":[]})"},
    {"lines with LF only are read as well", "10:00:00=00001.ts:0\n10:00:09=00001.ts:10\n",
     R"({"date":"2026-12-15","ranges":[{"start":"10:00:00","end":"10:00:00","bytes":0},)"
     R"({"start":"10:00:09","end":"10:00:09","bytes":10}],)"
     R"("gaps":[{"start":"10:00:00","end":"10:00:09"}]})"},
    {"positions beyond 32 bits", "10:00:00=00001.ts:4294967296\r\n10:00:01=00001.ts:4294967396\r\n",
     R"({"date":"2026-12-15","ranges":[{"start":"10:00:00","end":"10:00:01","bytes":4294967396}],"gaps":[]})"},
};

// In the expected JSON a step of more than three seconds starts a new range with a gap between,
// and a time that goes back starts a range with no gap. Each line adds its growth over the
// previous line of the same file, or its whole position if the file changed or it is the first
// line. So "two outages" gives 2000, then 3500 − 2000 = 1500, then 700, and the file change gives
// 9000 + 376 = 9376. Bad lines are skipped: a one-digit hour, no file name, a non-numeric offset,
// hour 25, or a last line without its line end.
TEST(RecordedRangesTest, IndexTextGivesRangesAndGaps) {
  for (const DayCase& c : kDays) {
    EXPECT_EQ(RecordedDayJson("2026-12-15", ReadRecordedDay(c.index)), c.json) << c.name;
  }
}

// A valid date needs a four-digit year of at least 0001, a two-digit month and day that exist
// under the Gregorian leap rules (2000-02-29 yes, 1900-02-29 no), and nothing before or after.
// Every accepted text prints back unchanged.
TEST(RecordedRangesTest, DatesAreStrictGregorianDays) {
  struct Case {
    const char* text;
    bool valid;
  } const cases[] = {
      {"2026-12-15", true},     {"2024-02-29", true},   {"2000-02-29", true},
      {"0001-01-01", true},     {"2023-02-29", false},  {"1900-02-29", false},
      {"2026-13-01", false},    {"2026-00-10", false},  {"2026-04-31", false},
      {"0000-01-01", false},    {"2026-1-15", false},   {"2026/12/15", false},
      {"20261215", false},      {"2026-12-15 ", false}, {"+026-12-15", false},
      {"../../etc", false},     {"2026-12-1x", false},  {"", false},
      {"2026-12-15/..", false},
  };
  for (const Case& c : cases) {
    const auto date = ParseRecordingDate(c.text);
    EXPECT_EQ(date.has_value(), c.valid) << c.text;
    if (date) {
      EXPECT_EQ(RecordingDateText(*date), c.text);
    }
  }
}

TEST(RecordedRangesTest, DaysAreThoseWhoseFolderHoldsAnIndex) {
  const auto root =
      std::filesystem::temp_directory_path() / ("vorn_recorded_days_" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  // Returns the folder of a given day under root, with a trailing "/".
  const auto folder_of = [&root](DateTime d) {
    return (root / RecordingDateText(d)).string() + "/";
  };
  const DateTime today = DateTime::Compose(2026, 12, 15, 10, 30);
  for (const char* day : {"2026-12-14", "2026-12-16", "2026-12-01", "2026-11-30"}) {
    std::filesystem::create_directories(root / day);
    std::ofstream(root / day / "index.txt") << "10:00:00=00001.ts:0\r\n";
  }
  // A folder without an index, an index that is a folder, a day too far back.
  std::filesystem::create_directories(root / "2026-12-13");
  std::filesystem::create_directories(root / "2026-12-12" / "index.txt");
  std::filesystem::create_directories(root / "2026-11-01");
  std::ofstream(root / "2026-11-01" / "index.txt") << "";

  // The window of 15 days before 2026-12-15 reaches 2026-11-30 but not 2026-11-01, and the later
  // day 2026-12-16 is still listed. Days come out in ascending order.
  EXPECT_EQ(RecordedDaysJson(ListRecordedDays(folder_of, today, 15)),
            R"({"days":["2026-11-30","2026-12-01","2026-12-14","2026-12-16"]})");
  EXPECT_EQ(RecordedDaysJson({}), R"({"days":[]})");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vorn
