#include "recording/retention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "calendar/date_templates.h"
#include "common/log_event.h"
#include "recording/recording_file.h"
#include "recording_test_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;
using testing::EventLogCapture;
using testing::FakeClock;
using testing::Native;
using testing::Opened;
using testing::TempDir;
using testing::WriteWholeFile;

constexpr int kPastDays = 20;

// Polls `done` for up to a minute (a generous bound for a shared machine).
template <typename Done>
bool WaitFor(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
constexpr char kIndex[] = "10:00:00=00001.ts:0\r\n";
constexpr int64_t kIndexSize = sizeof(kIndex) - 1;

// Channel OKAL_TV1 on 2026-12-15 10:00, with 20 past days of recordings of
// output 1 (two files and an index each) in the layout of a template.
class RetentionTest : public ::testing::Test {
 protected:
  DateTime Day(int back) const { return DateTime::Compose(2026, 12, 15).AddDays(-back); }
  std::string FolderOf(const std::string& templ, int back) const {
    return paths_.DayFolder(templ, "1", Day(back));
  }
  // Recordings of `back` days ago: 00001.ts, 00002.ts (`size` bytes each,
  // sparse) and index.txt.
  void Record(const std::string& templ, int back, int64_t size = 1000) {
    const std::string folder = FolderOf(templ, back);
    for (const char* name : {"00001.ts", "00002.ts"}) {
      WriteWholeFile(folder + name, "");
      fs::resize_file(folder + name, static_cast<uintmax_t>(size));
    }
    WriteWholeFile(folder + "index.txt", kIndex);
  }
  void RecordAll(const std::string& templ, int64_t size = 1000) {
    for (int back = 0; back <= kPastDays; ++back) Record(templ, back, size);
  }
  // The days back whose recording folder still holds a recording.
  std::set<int> DaysLeft(const std::string& templ) const {
    std::set<int> left;
    for (int back = 0; back <= kPastDays; ++back) {
      if (fs::exists(FolderOf(templ, back) + "00001.ts")) left.insert(back);
    }
    return left;
  }
  std::unique_ptr<Retention> Make(RetentionSettings settings, const std::string& templ) {
    return std::make_unique<Retention>(settings, std::vector<RetainedOutput>{{1, templ, "1"}},
                                       paths_, in_use_);
  }

  TempDir dir_;
  EventLogCapture events_;
  FakeClock clock_{DateTime::Compose(2026, 12, 15, 10, 0, 0)};
  RecordingPaths paths_{{"OKAL_TV1", "yyyymmdd", ""}};
  DaysInUse in_use_;
};

// KeepDays=N keeps today and the N days before it, and never yesterday, in
// every layout of the date token.
TEST_F(RetentionTest, KeepDaysInEveryLayout) {
  const char* layouts[] = {"rec/#Date/#TVName/", "rec/#ShamsiDate/#TVName/",
                           "rec/#TVName/#Date/#CodecID/", "rec/day_#date", "#Date/"};
  for (const char* layout : layouts) {
    for (int keep : {0, 1, 2, 7, 19, 20, 25}) {
      SCOPED_TRACE(std::string(layout) + " KeepDays=" + std::to_string(keep));
      TempDir dir;
      const std::string templ = dir.Path() + Native(layout);
      RecordAll(templ);
      const int64_t freed = Make({keep, 0}, templ)->RunPass();
      std::set<int> expected;
      for (int back = 0; back <= kPastDays; ++back) {
        if (keep == 0 || back <= std::max(keep, 1)) expected.insert(back);
      }
      EXPECT_EQ(DaysLeft(templ), expected);
      EXPECT_EQ(freed, static_cast<int64_t>(kPastDays + 1 - expected.size()) * (2000 + kIndexSize));
      if (keep == 7) {
        // A deleted day's folders are gone up to the fixed part.
        EXPECT_FALSE(fs::exists(FolderOf(templ, 8)));
        EXPECT_TRUE(fs::exists(dir.Path() + (layout[0] == '#' ? "" : "rec/")));
      }
    }
  }
}

// The folder names the recording side writes: Solar Hijri days are found
// from their own calendar, Gregorian ones from theirs.
TEST_F(RetentionTest, ReadsTheFolderNamesOfBothCalendars) {
  struct Case {
    const char* layout;
    const char* old_name;   // 2026-12-01 in the layout
    const char* kept_name;  // 2026-12-14
  };
  const Case cases[] = {
      {"#Date/", "2026-12-01", "2026-12-14"},
      {"#ShamsiDate/", "1405-09-10", "1405-09-23"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    TempDir dir;
    const std::string templ = dir.Path() + Native(c.layout);
    for (const char* name : {c.old_name, c.kept_name}) {
      WriteWholeFile(dir.Path() + name + "/OKAL_TV1/00001.ts", "x");
    }
    // A name in the other calendar or no date at all is not a day.
    WriteWholeFile(dir.Path() + "1405-01-01x/OKAL_TV1/00001.ts", "x");
    WriteWholeFile(dir.Path() + "archive/OKAL_TV1/00001.ts", "x");
    Make({7, 0}, templ)->RunPass();
    EXPECT_FALSE(fs::exists(dir.Path() + c.old_name));
    EXPECT_TRUE(fs::exists(dir.Path() + c.kept_name + "/OKAL_TV1/00001.ts"));
    EXPECT_TRUE(fs::exists(dir.Path() + "1405-01-01x/OKAL_TV1/00001.ts"));
    EXPECT_TRUE(fs::exists(dir.Path() + "archive/OKAL_TV1/00001.ts"));
  }
}

// Only numbered recordings and the index go; everything else stays, and so
// does every folder that is not empty afterwards.
TEST_F(RetentionTest, KeepsWhatIsNotARecording) {
  const std::string templ = dir_.Path() + Native("rec/#Date/#TVName/");
  Record(templ, 10);
  const std::string folder = FolderOf(templ, 10);
  std::vector<std::string> kept = {"notes.txt", "00003.ts.part", "123.ts", "00004.mkv", "abcde.ts"};
  // Only where file names tell letter case apart (not on Windows) is this
  // another file than the index.
  if (!fs::exists(folder + "INDEX.TXT")) kept.push_back("INDEX.TXT");
  for (const std::string& name : kept) WriteWholeFile(folder + name, "keep");
  WriteWholeFile(folder + "sub/00005.ts", "keep");
  fs::create_directories(folder + "00006.ts");  // a folder named like a recording
  WriteWholeFile(dir_.Path() + "rec/2026-12-05/OTHER_TV/00001.ts", "other channel");
  Make({7, 0}, templ)->RunPass();
  EXPECT_FALSE(fs::exists(folder + "00001.ts"));
  EXPECT_FALSE(fs::exists(folder + "00002.ts"));
  EXPECT_FALSE(fs::exists(folder + "index.txt"));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(folder + name)) << name;
  EXPECT_TRUE(fs::exists(folder + "sub/00005.ts"));
  EXPECT_TRUE(fs::is_directory(folder + "00006.ts"));
  EXPECT_TRUE(fs::exists(dir_.Path() + "rec/2026-12-05/OTHER_TV/00001.ts"));
}

// Symbolic links are never followed: not as a day, not as the channel's
// folder, not as a recording.
TEST_F(RetentionTest, SymbolicLinksAreNotFollowed) {
  const std::string templ = dir_.Path() + Native("rec/#Date/#TVName/");
  const std::string outside = dir_.Path() + Native("outside/");
  WriteWholeFile(outside + Native("OKAL_TV1/00001.ts"), "outside");
  WriteWholeFile(outside + "00009.ts", "outside");
  fs::create_directories(dir_.Path() + "rec");
  fs::create_directories(dir_.Path() + Native("rec/2026-12-02"));
  Record(templ, 12);  // 2026-12-03
  if (!test_support::MakeSymbolicLink(outside, dir_.Path() + Native("rec/2026-12-01"), true) ||
      !test_support::MakeSymbolicLink(outside + "OKAL_TV1",
                                      dir_.Path() + Native("rec/2026-12-02/OKAL_TV1"), true) ||
      !test_support::MakeSymbolicLink(outside + "00009.ts", FolderOf(templ, 12) + "00009.ts")) {
    GTEST_SKIP()
        << "no symbolic links can be made here (Wine makes none; Windows needs the right to)";
  }

  Make({7, 0}, templ)->RunPass();
  EXPECT_TRUE(fs::exists(outside + Native("OKAL_TV1/00001.ts")));
  EXPECT_TRUE(fs::exists(outside + "00009.ts"));
  EXPECT_TRUE(fs::is_symlink(dir_.Path() + Native("rec/2026-12-01")));
  EXPECT_TRUE(fs::is_symlink(FolderOf(templ, 12) + "00009.ts"));
  EXPECT_FALSE(fs::exists(FolderOf(templ, 12) + "00001.ts"));
}

// A day with a file that a writer holds, or that a reader holds, stays
// whole; a later pass deletes it once released.
TEST_F(RetentionTest, DaysInUseStayUntilReleased) {
  const std::string templ = dir_.Path() + Native("rec/#Date/#TVName/");
  Record(templ, 9);
  Record(templ, 10);
  auto retention = Make({7, 0}, templ);
  std::error_code ec;
  auto writer = Opened(RecordingFile::OpenForAppend(FolderOf(templ, 9) + "00002.ts"), ec);
  ASSERT_NE(writer, nullptr);
  auto reader = std::make_unique<DaysInUse::Hold>(in_use_.Take(FolderOf(templ, 10)));
  EXPECT_EQ(retention->RunPass(), 0);
  EXPECT_EQ(DaysLeft(templ), (std::set<int>{9, 10}));
  EXPECT_TRUE(fs::exists(FolderOf(templ, 9) + "index.txt")) << "the whole day stays";

  writer.reset();
  reader.reset();
  EXPECT_EQ(retention->RunPass(), 2 * (2000 + kIndexSize));
  EXPECT_TRUE(DaysLeft(templ).empty());
}

// The free-space rule deletes the oldest days until the limit is met, and
// never today's or yesterday's.
TEST_F(RetentionTest, MinFreeSpaceDeletesOldestFirst) {
  constexpr int64_t kMiB = 1024 * 1024;
  struct Case {
    int64_t min_free_mib;
    std::set<int> left;
  };
  // Each day holds 2 MiB and an index; the disk has 50 MiB and the 21 days
  // use a little over 42.
  const Case cases[] = {
      {0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
      {13, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
      {1000, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("MinFreeSpace=" + std::to_string(c.min_free_mib));
    TempDir dir;
    const std::string templ = dir.Path() + Native("#ShamsiDate/#TVName/");
    RecordAll(templ, kMiB);
    auto retention = Make({0, c.min_free_mib}, templ);
    retention->SetDiskSpaceForTesting([&](const std::string&) {
      int64_t used = 0;
      for (const auto& e : fs::recursive_directory_iterator(dir.Path())) {
        if (e.is_regular_file()) used += static_cast<int64_t>(e.file_size());
      }
      return std::optional<DiskSpace>(
          DiskSpace{static_cast<uint64_t>(50 * kMiB - used), static_cast<uint64_t>(50 * kMiB)});
    });
    retention->RunPass();
    EXPECT_EQ(DaysLeft(templ), c.left);
    const auto figures = retention->Figures();
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0].deleted_bytes,
              static_cast<int64_t>(21 - c.left.size()) * (2 * kMiB + kIndexSize));
    EXPECT_EQ(figures[0].oldest_day, Retention::LocalMidnightUnix(Day(*c.left.rbegin())));
  }
}

// The event log: one entry per day deleted, with its date, reason and sizes.
TEST_F(RetentionTest, LogsEachDayDeleted) {
  const std::string templ = dir_.Path() + Native("rec/#Date/#TVName/");
  Record(templ, 8, 3 * 1024 * 1024);
  Record(templ, 9);
  Make({7, 0}, templ)->RunPass();
  EXPECT_EQ(events_.Count(kEventInformation,
                          "Recordings of 2026-12-07 deleted (older than 7 days): 3 files, 6 MB"),
            1);
  EXPECT_EQ(events_.Count(kEventInformation,
                          "Recordings of 2026-12-06 deleted (older than 7 days): 3 files, 0 MB"),
            1);
  EXPECT_EQ(events_.Count(kEventInformation, "Recordings of "), 2);
}

// A template without a date token is left alone, and said so once at start
// when retention is on.
TEST_F(RetentionTest, TemplateWithoutDateTokenIsNotManaged) {
  const std::string templ = dir_.Path() + Native("rec/#TVName/");
  WriteWholeFile(dir_.Path() + "rec/OKAL_TV1/00001.ts", "x");
  WriteWholeFile(dir_.Path() + "rec/OKAL_TV1/index.txt", "x");
  for (RetentionSettings settings : {RetentionSettings{1, 100000}, RetentionSettings{0, 0}}) {
    auto retention = Make(settings, templ);
    retention->Start();
    retention->Stop();
    EXPECT_EQ(retention->RunPass(), 0);
  }
  EXPECT_TRUE(fs::exists(dir_.Path() + "rec/OKAL_TV1/00001.ts"));
  EXPECT_EQ(events_.Count(kEventError,
                          "Retention needs a date token (#Date or #ShamsiDate) in "
                          "the recording template of output 1"),
            1);
}

// Two outputs of the channel: each deletes its own folders of a day, and the
// metrics show each.
TEST_F(RetentionTest, EveryRecordedOutputIsManaged) {
  const std::string t1 = dir_.Path() + Native("rec/#Date/#TVName/");
  const std::string t2 = dir_.Path() + Native("rec2/#CodecID/#ShamsiDate/");
  Record(t1, 10);
  WriteWholeFile(paths_.DayFolder(t2, "2", Day(10)) + "00001.mp4", "two");
  WriteWholeFile(paths_.DayFolder(t2, "2", Day(3)) + "00001.mp4", "two");
  Retention retention({7, 0}, {{1, t1, "1"}, {2, t2, "2"}}, paths_, in_use_);
  EXPECT_EQ(retention.RunPass(), 2000 + kIndexSize + 3);
  EXPECT_FALSE(fs::exists(paths_.DayFolder(t2, "2", Day(10))));
  EXPECT_TRUE(fs::exists(dir_.Path() + "rec2/2/"));
  const auto figures = retention.Figures();
  ASSERT_EQ(figures.size(), 2u);
  EXPECT_EQ(figures[0].deleted_bytes, 2000 + kIndexSize);
  EXPECT_EQ(figures[0].oldest_day, std::nullopt);
  EXPECT_EQ(figures[1].deleted_bytes, 3);
  EXPECT_EQ(figures[1].oldest_day, Retention::LocalMidnightUnix(Day(3)));
  ASSERT_TRUE(figures[1].disk.has_value());
  EXPECT_GT(figures[1].disk->size_bytes, 0u);
}

// A pass that freed space is what lets a failed creation try again.
TEST_F(RetentionTest, SpaceFreedCountGrowsOnlyWhenSomethingWent) {
  const std::string templ = dir_.Path() + Native("rec/#Date/#TVName/");
  auto retention = Make({7, 0}, templ);
  EXPECT_EQ(retention->RunPass(), 0);
  EXPECT_EQ(retention->SpaceFreedCount(), 0u);
  Record(templ, 12);
  EXPECT_EQ(retention->RunPass(), 2000 + kIndexSize);
  EXPECT_EQ(retention->SpaceFreedCount(), 1u);
}

// A file that cannot be deleted is reported once for its day, however many
// passes meet it, and again only after the day went through once.
TEST_F(RetentionTest, FailureReportedOncePerDayPerEpisode) {
  const std::string templ = dir_.Path() + Native("rec/#Date/#TVName/");
  Record(templ, 9);
  const std::string stuck = FolderOf(templ, 9) + "00002.ts";
  if (!test_support::SetUndeletable(stuck, true)) {
    GTEST_SKIP() << "cannot make a file undeletable here (Linux: the immutable flag needs root "
                    "and a file system that keeps it)";
  }
  auto retention = Make({7, 0}, templ);
  retention->RunPass();
  retention->RunPass();
  EXPECT_EQ(events_.Count(kEventError, "Recordings of 2026-12-06 could not be deleted: " + stuck),
            1);
  EXPECT_TRUE(fs::exists(stuck));
  EXPECT_FALSE(fs::exists(FolderOf(templ, 9) + "00001.ts"));
  ASSERT_TRUE(test_support::SetUndeletable(stuck, false));
  retention->RunPass();
  EXPECT_FALSE(fs::exists(FolderOf(templ, 9)));
  EXPECT_EQ(events_.Count(kEventError, "Recordings of "), 1);
}

// The worker thread runs a pass at start and another as soon as an output
// reports a full disk.
TEST_F(RetentionTest, WorkerPassesAtStartAndOnDiskFull) {
  const std::string templ = dir_.Path() + Native("rec/#Date/#TVName/");
  Record(templ, 0);
  auto retention = Make({7, 0}, templ);
  retention->Start();
  ASSERT_TRUE(WaitFor([&] { return retention->Figures().front().oldest_day.has_value(); }));
  EXPECT_EQ(retention->Figures().front().oldest_day, Retention::LocalMidnightUnix(Day(0)));
  Record(templ, 9);
  retention->DiskFull();
  ASSERT_TRUE(WaitFor([&] { return retention->SpaceFreedCount() == 1; }));
  EXPECT_EQ(DaysLeft(templ), std::set<int>{0});
  retention->Stop();
}

TEST(DaysInUseTest, HoldsCoverTheDayAndEverythingBelow) {
  DaysInUse registry;
  EXPECT_FALSE(registry.IsHeld("rec/2026-12-01"));
  {
    DaysInUse::Hold a = registry.Take("rec/2026-12-01/OKAL_TV1/");
    DaysInUse::Hold b = registry.Take("rec/./2026-12-01/OKAL_TV1");
    EXPECT_TRUE(registry.IsHeld("rec/2026-12-01"));
    EXPECT_TRUE(registry.IsHeld("rec/2026-12-01/"));
    EXPECT_FALSE(registry.IsHeld("rec/2026-12-0"));
    EXPECT_FALSE(registry.IsHeld("rec/2026-12-02"));
    DaysInUse::Hold moved = std::move(a);
    b = DaysInUse::Hold();
    EXPECT_TRUE(registry.IsHeld("rec/2026-12-01")) << "the moved hold still counts";
  }
  EXPECT_FALSE(registry.IsHeld("rec/2026-12-01"));
}

}  // namespace
}  // namespace vorn
