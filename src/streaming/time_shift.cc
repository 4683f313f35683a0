#include "streaming/time_shift.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>

#include "common/clock.h"
#include "recording/index_reader.h"
#include "streaming/http_streamer.h"
#include "streaming/recorded_stream.h"
#include "streaming/request_time.h"

namespace vorn {

namespace {

constexpr int32_t kPacingMarginSeconds = 2;
constexpr std::chrono::milliseconds kWait = kRecordedStreamWait;

http::Task<void> PlayBeepUntilGone(TVORN_HttpStreamer& streamer, http::Connection& AContext) {
  while (AContext.Connected() && !streamer.ForceClose) {
    if (!streamer.msBeep.empty()) {
      try {
        co_await AContext.Write(streamer.msBeep.data(), streamer.msBeep.size());
      } catch (const std::exception&) {
        co_return;
      }
    }
    co_await AContext.Sleep(kWait);
  }
}

// Seconds that playback runs behind the wall clock; a start in the future
// counts like one as far in the past.
int32_t PacingDistance(DateTime DTFrom) {
  const int64_t seconds = std::llabs(Now_().Ms() - DTFrom.Ms()) / 1000;
  return static_cast<int32_t>(std::min<int64_t>(seconds, std::numeric_limits<int32_t>::max())) -
         kPacingMarginSeconds;
}

// Only the day of the month counts, so a start on the same day number of an
// earlier month plays that day's folder.
bool SameDayOfMonth(DateTime DTFrom) { return DTFrom.Decode().day == Now_().Decode().day; }

struct Playback {
  TVORN_HttpStreamer& streamer;
  http::Connection& AContext;
  const std::string& path;
  IndexCursor& index;
  DateTime DTFrom;
  int32_t SecX;

  bool Over() const {
    return streamer.ForceClose || !AContext.Connected() || !SameDayOfMonth(DTFrom);
  }
};

// Waits until the wall clock has passed CurTime by SecX seconds; false when
// the stream ended meanwhile. A CurTime that is no time (the index has no
// further line) throws, which ends the playback.
http::Task<bool> Pace(const Playback& p, const std::string& CurTime) {
  while (TimeDiffInSeconds(CurTime, Now_().TimeText()) < p.SecX) {
    if (p.Over()) co_return false;
    co_await p.AContext.Sleep(kWait);
  }
  co_return true;
}

// Two index lines a turn: the first sets the pace, the second how far to
// send. The bytes stay contiguous: the position moves only with what is sent.
http::Task<void> Play(const Playback& p, IndexEntry cur) {
  ReadOnlyFile data = OpenIndexedFile(p.path, cur.FileName);
  data.Seek(cur.Pos);
  std::string line;
  while (SameDayOfMonth(p.DTFrom) && !p.streamer.ForceClose) {
    if (!p.index.Next(line)) line.clear();
    if (!co_await Pace(p, std::string(IndexTimeOf(line)))) co_return;
    std::optional<IndexEntry> next;
    if (!p.index.AtEnd() && p.index.Next(line)) next = ParseIndexLine(line);
    if (!next) {
      co_await p.AContext.Sleep(kWait);
      continue;
    }
    const bool bGoToNextF = next->FileName != cur.FileName;
    const int64_t ReadSize = bGoToNextF ? data.Size() - data.Position() : next->Pos - cur.Pos;
    if (ReadSize < 0) co_return;
    if (ReadSize > 0) co_await p.AContext.WriteFrom(data.fd(), ReadSize);
    if (bGoToNextF) {
      data = OpenIndexedFile(p.path, next->FileName);
      cur.FileName = next->FileName;
      cur.Pos = 0;
    } else {
      cur.Pos = next->Pos;
    }
  }
}

}  // namespace

http::Task<void> StreamTimeShiftImpl(TVORN_HttpStreamer& streamer, http::Connection& AContext,
                                     std::string StartTime, std::string Format_) {
  co_await streamer.SendHttpHeader(AContext, std::nullopt, Format_);
  const std::optional<RequestTime> start = ParseRequestTime(StartTime);
  if (!start) {
    co_await PlayBeepUntilGone(streamer, AContext);
    co_return;
  }
  const DateTime DTFrom = start->DT;
  const int32_t SecX = PacingDistance(DTFrom);
  const DayIndex day = co_await OpenDayIndex(streamer, Format_, DTFrom);
  if (!day.index) co_return;
  const std::optional<IndexEntry> found =
      co_await SearchIndex(streamer, AContext, *day.index, start->TimeOfDay, DTFrom);
  if (!found) {
    co_await PlayBeepUntilGone(streamer, AContext);
    co_return;
  }
  CountedStream counted(streamer);
  co_await counted.Add();
  try {
    co_await Play(Playback{streamer, AContext, day.path, *day.index, DTFrom, SecX}, *found);
  } catch (const std::exception&) {
    // Every failure inside the playback (a departed client, the end of the
    // index, a missing recording file) just ends the stream.
  }
  co_await counted.Remove();
}

}  // namespace vorn
