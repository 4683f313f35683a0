#include "streaming/recorded_stream.h"

#include "common/clock.h"
#include "common/helpers.h"
#include "recording/index_search_cache.h"
#include "streaming/http_streamer.h"

namespace vorn {

namespace {

// The recorder adds a line every second while it records: an index that did
// not grow for this long is not going to give the search its match.
constexpr std::chrono::seconds kIndexQuiet{4};

// Whether an index that has no further line yet may still get one: it is
// today's and the recorder added to it lately.
class GrowthWatch {
 public:
  explicit GrowthWatch(bool today) : today_(today) {}
  bool MayGrow(int64_t size) {
    if (!today_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (size != last_size_) {
      last_size_ = size;
      last_growth_ = now;
    }
    return now - last_growth_ < kIndexQuiet;
  }

 private:
  bool today_;
  int64_t last_size_ = -1;
  std::chrono::steady_clock::time_point last_growth_;
};

}  // namespace

bool IsSafeStreamFormat(const std::string& Format_) {
  return !Contains(Format_, "/") && !Contains(Format_, "\\") && !Contains(Format_, ":") &&
         !Contains(Format_, "..");
}

http::Task<DayIndex> OpenDayIndex(TVORN_HttpStreamer& streamer, const std::string& Format_,
                                  DateTime DTFrom) {
  DayIndex day;
  if (!IsSafeStreamFormat(Format_)) co_return day;
  day.path = co_await streamer.GetPath(Format_, DTFrom);
  if (day.path.empty()) co_return day;
  day.path = IncludeTrailingPathDelimiter(day.path);
  day.in_use = DaysInUse::Instance().Take(day.path);
  day.index = IndexCursor::Open(day.path);
  co_return day;
}

http::Task<std::optional<IndexEntry>> SearchIndex(TVORN_HttpStreamer& streamer,
                                                  http::Connection& AContext, IndexCursor& index,
                                                  const std::string& target, DateTime DTFrom) {
  IndexSearchCache& cache = IndexSearchCache::Instance();
  const IndexSearchCache::FileId id = index.Id();
  IndexSearchCache::Scan scan(cache.StartFor(index.Path(), id, index.Size(), target));
  index.SkipTo(scan.From().offset);
  GrowthWatch growth(DTFrom.Days() == Now_().Days());
  std::optional<IndexEntry> found;
  std::string line;
  while (!streamer.ForceClose) {
    if (index.Next(line)) {
      const std::string_view time = IndexTimeOf(line);
      if (time >= target) {
        found = ParseIndexLine(line);
        break;
      }
      scan.Passed(time, index.NextOffset());
      continue;
    }
    if (!growth.MayGrow(index.Size()) || !AContext.Connected()) break;
    co_await AContext.Sleep(kRecordedStreamWait);
  }
  cache.Extend(index.Path(), id, scan);
  co_return found;
}

CountedStream::~CountedStream() {
  if (counted_) --streamer_.ClientsCounter;
}

http::Task<void> CountedStream::Add() {
  counted_ = true;
  co_await streamer_.AddClient(nullptr);
}

http::Task<void> CountedStream::Remove() {
  if (!counted_) co_return;
  counted_ = false;
  co_await streamer_.RemoveClient(nullptr);
}

}  // namespace vorn
