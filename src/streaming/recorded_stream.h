#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/date_time.h"
#include "http/connection.h"
#include "recording/days_in_use.h"
#include "recording/index_reader.h"
#include "recording/index_search_cache.h"

namespace vorn {

class TVORN_HttpStreamer;

// What time-shift playback and range downloads share: the day's folder and
// index, the search for the start, and the count of streams in progress.

inline constexpr std::chrono::milliseconds kRecordedStreamWait{500};

// Whether a request's format may take part in a recording folder's path:
// not when it holds "/", "\", ":" or "..".
bool IsSafeStreamFormat(const std::string& Format_);

struct DayIndex {
  std::string path;  // the folder, with its trailing separator
  std::unique_ptr<IndexCursor> index;
  // Keeps retention away from the day while the answer reads it.
  DaysInUse::Hold in_use;
};

// The folder of DTFrom's day, held against retention, without its index;
// no folder when the format could lead elsewhere or none is known.
http::Task<DayIndex> FindDay(TVORN_HttpStreamer& streamer, const std::string& Format_,
                             DateTime DTFrom);
// The folder of DTFrom's day and its index; no index when the format could
// lead elsewhere, when no folder is known, or when the folder has none.
http::Task<DayIndex> OpenDayIndex(TVORN_HttpStreamer& streamer, const std::string& Format_,
                                  DateTime DTFrom);

// The first line at or after target. At the end of the index it waits for
// the recorder while the index still grows (today's, lately grown). What
// earlier searches learnt of the same index lets it skip lines that cannot
// match.
http::Task<std::optional<IndexEntry>> SearchIndex(TVORN_HttpStreamer& streamer,
                                                  http::Connection& AContext, IndexCursor& index,
                                                  const std::string& target, DateTime DTFrom);

// Where a recording file is read from for the index position pos: with
// keyframe, at the start point FindKeyframeStart finds around pos (the tables
// before a key frame, so that a player decodes from the first byte); at pos
// when there is none, and without keyframe.
int64_t RecordedStartPos(const ReadOnlyFile& data, int64_t pos, bool keyframe);

// The same search on a thread of the answer's own, which it may hold while
// the index is read from the disk and while it waits for the recorder.
std::optional<IndexEntry> SearchIndexWaiting(TVORN_HttpStreamer& streamer,
                                             http::Connection& AContext, IndexCursor& index,
                                             const std::string& target, DateTime DTFrom);

// What both searches do: a look through the lines an index holds now, from
// where earlier searches of it let it start; what it passes is learnt for
// the next ones when it ends.
class IndexSearch {
 public:
  enum class Step {
    kFound,  // the first line at or after target: Found()
    kEnd,    // stopped, or no such line will come
    kWait,   // today's index, grown lately: look again later
  };
  IndexSearch(IndexSearchCache& cache, IndexCursor& index, const std::string& target,
              DateTime DTFrom);
  ~IndexSearch();
  IndexSearch(const IndexSearch&) = delete;
  IndexSearch& operator=(const IndexSearch&) = delete;

  Step Look(const std::atomic<bool>& stop);
  const std::optional<IndexEntry>& Found() const { return found_; }

 private:
  IndexSearchCache& cache_;
  IndexCursor& index_;
  std::string target_;
  IndexSearchCache::FileId id_;
  IndexSearchCache::Scan scan_;
  bool today_;
  int64_t last_size_ = -1;
  std::chrono::steady_clock::time_point last_growth_;
  std::optional<IndexEntry> found_;
};

// Counts a time-shift or range stream for as long as it lives; a stream torn
// down without finishing still gives its count back.
class CountedStream {
 public:
  explicit CountedStream(TVORN_HttpStreamer& streamer) : streamer_(streamer) {}
  ~CountedStream();
  CountedStream(const CountedStream&) = delete;
  CountedStream& operator=(const CountedStream&) = delete;

  http::Task<void> Add();
  http::Task<void> Remove();

 private:
  TVORN_HttpStreamer& streamer_;
  bool counted_ = false;
};

}  // namespace vorn
