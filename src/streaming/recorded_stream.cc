/*
 * Finds a request day's recording folder and index, searches that index for the first line at or
 * after a start time, and counts the streams that play from it. FindDay resolves the folder
 * through the streamer and holds it against retention, and OpenDayIndex adds a cursor on its
 * index. An IndexSearch resumes from where the shared cache says earlier searches stopped, and it
 * hands back what it passed when it is destroyed. SearchIndex waits by suspending the coroutine
 * and SearchIndexWaiting by blocking its thread. CountedStream pairs Add with Remove, and its
 * destructor gives the count back when Remove was never reached.
 */
#include "streaming/recorded_stream.h"

#include <thread>

#include "common/clock.h"
#include "common/helpers.h"
#include "recording/index_search_cache.h"
#include "streaming/http_streamer.h"
#include "streaming/ts_start_scanner.h"

namespace vorn {

namespace {

// The recorder adds a line every second while it records: an index that did
// not grow for this long is not going to give the search its match.
constexpr std::chrono::seconds kIndexQuiet{4};

}  // namespace

bool IsSafeStreamFormat(const std::string& Format_) {
  return !Contains(Format_, "/") && !Contains(Format_, "\\") && !Contains(Format_, ":") &&
         !Contains(Format_, "..");
}

http::Task<DayIndex> FindDay(TVORN_HttpStreamer& streamer, const std::string& Format_,
                             DateTime DTFrom) {
  DayIndex day;
  if (!IsSafeStreamFormat(Format_)) co_return day;
  day.path = co_await streamer.GetPath(Format_, DTFrom);
  if (day.path.empty()) co_return day;
  day.path = IncludeTrailingPathDelimiter(day.path);
  // The hold is taken only once a path is known, so an empty result holds no day.
  day.in_use = streamer.Shared().days_in_use.Take(day.path);
  co_return day;
}

http::Task<DayIndex> OpenDayIndex(TVORN_HttpStreamer& streamer, const std::string& Format_,
                                  DateTime DTFrom) {
  DayIndex day = co_await FindDay(streamer, Format_, DTFrom);
  // The cursor is opened only when a folder was found; otherwise index stays null and callers end.
  if (!day.path.empty()) day.index = IndexCursor::Open(day.path);
  co_return day;
}

IndexSearch::IndexSearch(IndexSearchCache& cache, IndexCursor& index, const std::string& target,
                         DateTime DTFrom)
    : cache_(cache),
      index_(index),
      target_(target),
      id_(index.Id()),
      scan_(cache.StartFor(index.Path(), id_, index.Size(), target)),
      today_(DTFrom.Days() == Now_().Days()) {
  // Reading starts at the offset the cache gives for this file, size and target, so lines that
  // earlier searches passed are not read again.
  index_.SkipTo(scan_.From().offset);
}

// This runs on every exit (found, end or stop), so even a failed search leaves what it passed for
// the next one.
IndexSearch::~IndexSearch() { cache_.Extend(index_.Path(), id_, scan_); }

IndexSearch::Step IndexSearch::Look(const std::atomic<bool>& stop) {
  std::string line;
  while (!stop) {
    if (!index_.Next(line)) {
      if (!today_) return Step::kEnd;
      // Today's index that grew lately may still get its match.
      const auto now = std::chrono::steady_clock::now();
      const int64_t size = index_.Size();
      // The first call sees last_size_ -1 and counts as growth. Example: size 1000 at 0 s and
      // still 1000 at 4.1 s gives kEnd.
      if (size != last_size_) {
        last_size_ = size;
        last_growth_ = now;
      }
      return now - last_growth_ < kIndexQuiet ? Step::kWait : Step::kEnd;
    }
    // Times are compared as text: "10:30:05" >= "10:30:00" matches.
    const std::string_view time = IndexTimeOf(line);
    if (time >= target_) {
      found_ = ParseIndexLine(line);
      return Step::kFound;
    }
    // This records the passed line's time and the offset after it, so the cache can start later
    // searches beyond it.
    scan_.Passed(time, index_.NextOffset());
  }
  return Step::kEnd;
}

http::Task<std::optional<IndexEntry>> SearchIndex(TVORN_HttpStreamer& streamer,
                                                  http::Connection& AContext, IndexCursor& index,
                                                  const std::string& target, DateTime DTFrom) {
  IndexSearch search(streamer.Shared().index_cache, index, target, DTFrom);
  // The loop also ends when the client leaves, and then Found() may be empty.
  while (search.Look(streamer.ForceClose) == IndexSearch::Step::kWait && AContext.Connected()) {
    co_await AContext.Sleep(kRecordedStreamWait);
  }
  co_return search.Found();
}

std::optional<IndexEntry> SearchIndexWaiting(TVORN_HttpStreamer& streamer,
                                             http::Connection& AContext, IndexCursor& index,
                                             const std::string& target, DateTime DTFrom) {
  IndexSearch search(streamer.Shared().index_cache, index, target, DTFrom);
  while (search.Look(streamer.ForceClose) == IndexSearch::Step::kWait && AContext.Connected()) {
    std::this_thread::sleep_for(kRecordedStreamWait);
  }
  return search.Found();
}

int64_t RecordedStartPos(const ReadOnlyFile& data, int64_t pos, bool keyframe) {
  if (!keyframe) return pos;
  // This falls back to pos when no start point is found.
  return FindKeyframeStart(data.fd(), data.Size(), pos).value_or(pos);
}

CountedStream::~CountedStream() {
  // A stream torn down while counted decrements directly, without RemoveClient.
  if (counted_) --streamer_.ClientsCounter;
}

http::Task<void> CountedStream::Add() {
  // This is set before the await, so a stream destroyed while AddClient is suspended still gives
  // its count back.
  counted_ = true;
  co_await streamer_.AddClient(nullptr);
}

http::Task<void> CountedStream::Remove() {
  if (!counted_) co_return;
  // This is cleared before the await, so the destructor cannot decrement a second time.
  counted_ = false;
  co_await streamer_.RemoveClient(nullptr);
}

}  // namespace vorn
