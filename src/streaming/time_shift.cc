#include "streaming/time_shift.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/helpers.h"
#include "recording/days_in_use.h"
#include "streaming/http_streamer.h"
#include "streaming/index_search_cache.h"
#include "streaming/line_reader.h"
#include "streaming/request_time.h"

namespace vorn {

namespace {

using namespace std::chrono_literals;

constexpr int32_t kIndexBufferSize = 4096;
constexpr int64_t Wave_HeaderSize = 102;
constexpr int64_t kWaveDataLengthOffset = 98;
constexpr int64_t kWaveRiffLengthOffset = 4;
constexpr int64_t kSendPiece = 1048576;
constexpr std::chrono::milliseconds kWait = 500ms;
constexpr int32_t kPacingMarginSeconds = 2;
// The recorder adds a line every second while it records: an index that did
// not grow for this long is not going to give the search its match.
constexpr std::chrono::seconds kIndexQuiet{4};
// Range copies go in pieces so that a stop or a departed client is noticed.
constexpr int64_t kCopyPiece = 8 << 20;
// A "line" without CR LF this long is no index line being written.
constexpr size_t kMaxPendingLine = 64 * 1024;
constexpr int kDiskThreads = 2;

[[noreturn]] void ThrowSystemError(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// An owned file descriptor.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { Reset(); }
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }

  int fd() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int64_t Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) ThrowSystemError("Cannot read a file's size");
    return st.st_size;
  }
  int64_t Position() const {
    const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    if (pos < 0) ThrowSystemError("Cannot read a file's position");
    return pos;
  }
  void Seek(int64_t pos) const {
    if (::lseek(fd_, pos, SEEK_SET) < 0) ThrowSystemError("Cannot seek in a file");
  }

 private:
  int fd_ = -1;
};

// A recording file named by the index, read while the recorder appends to
// it. Every file an index names lies in its folder: a name that is empty or
// leads elsewhere is refused.
FileHandle OpenRecording(const std::string& folder, const std::string& name) {
  if (name.empty() || name == ".." || Contains(name, "/")) {
    throw std::runtime_error("Not a recording file: '" + name + "'");
  }
  const std::string path = folder + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowSystemError("Cannot open file " + path);
  return FileHandle(fd);
}

// A folder's index read line by line. Only whole lines come back: the start
// of a line the recorder is still writing waits for the rest of it.
class IndexCursor {
 public:
  IndexCursor(FileHandle file, std::string path)
      : file_(std::move(file)), path_(std::move(path)), reader_(file_.fd(), kIndexBufferSize) {}

  // nullptr when the folder has no index.
  static std::unique_ptr<IndexCursor> Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return nullptr;
      ThrowSystemError("Cannot open file " + path);
    }
    return std::make_unique<IndexCursor>(FileHandle(fd), path);
  }

  // Before the first line only: go on from a line start further down.
  void SkipTo(int64_t offset) {
    file_.Seek(offset);
    consumed_ = offset;
  }

  bool Next(std::string& line) {
    while (reader_.ReadLine(piece_)) {
      const bool ended = reader_.LastLineEnded();
      consumed_ += static_cast<int64_t>(piece_.size()) + (ended ? 2 : 0);
      if (ended) {
        if (pending_.empty()) {
          line.swap(piece_);
        } else {
          line = std::move(pending_);
          line += piece_;
          pending_.clear();
        }
        return true;
      }
      pending_ += piece_;
      if (pending_.size() > kMaxPendingLine) pending_.clear();
    }
    return false;
  }

  // The file offset of the line after the one Next gave last.
  int64_t NextOffset() const { return consumed_; }
  // Whether every byte the index holds by now has been read.
  bool AtEnd() const { return reader_.Buffered() == 0 && file_.Position() >= file_.Size(); }
  int64_t Size() const { return file_.Size(); }
  IndexSearchCache::FileId Id() const { return IndexSearchCache::IdOf(file_.fd()); }
  const std::string& Path() const { return path_; }

 private:
  FileHandle file_;
  std::string path_;
  TBufferedLineReader reader_;
  std::string piece_;
  std::string pending_;
  int64_t consumed_ = 0;
};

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

// Counts a time-shift or range stream for as long as it lives; a stream torn
// down without finishing still gives its count back.
class CountedStream {
 public:
  explicit CountedStream(TVORN_HttpStreamer& streamer) : streamer_(streamer) {}
  ~CountedStream() {
    if (counted_) --streamer_.ClientsCounter;
  }
  CountedStream(const CountedStream&) = delete;
  CountedStream& operator=(const CountedStream&) = delete;

  http::Task<void> Add() {
    counted_ = true;
    co_await streamer_.AddClient(nullptr);
  }
  http::Task<void> Remove() {
    if (!counted_) co_return;
    counted_ = false;
    co_await streamer_.RemoveClient(nullptr);
  }

 private:
  TVORN_HttpStreamer& streamer_;
  bool counted_ = false;
};

struct DayIndex {
  std::string path;
  std::unique_ptr<IndexCursor> index;
  // Keeps retention away from the day while the answer reads it.
  DaysInUse::Hold in_use;
};

// The folder of DTFrom's day and its index; no index when the format could
// lead elsewhere, when no folder is known, or when the folder has none.
http::Task<DayIndex> OpenDayIndex(TVORN_HttpStreamer& streamer, const std::string& Format_,
                                  DateTime DTFrom) {
  DayIndex day;
  if (!IsSafeStreamFormat(Format_)) co_return day;
  day.path = co_await streamer.GetPath(Format_, DTFrom);
  if (day.path.empty()) co_return day;
  day.path = IncludeTrailingPathDelimiter(day.path);
  day.in_use = DaysInUse::Instance().Take(day.path);
  day.index = IndexCursor::Open(day.path + "index.txt");
  co_return day;
}

// The first line at or after target. At the end of the index it waits for
// the recorder while the index still grows. What earlier searches learnt of
// the same index lets it skip lines that cannot match.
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
    co_await AContext.Sleep(kWait);
  }
  cache.Extend(index.Path(), id, scan);
  co_return found;
}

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
  FileHandle data = OpenRecording(p.path, cur.FileName);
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
      data = OpenRecording(p.path, next->FileName);
      cur.FileName = next->FileName;
      cur.Pos = 0;
    } else {
      cur.Pos = next->Pos;
    }
  }
}

// --- Range download ----------------------------------------------------------

// Long file copies run here, off the I/O threads, so that a cold disk does
// not hold up other connections.
struct DiskWorkers {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
};

boost::asio::io_context& DiskContext() {
  // Never destroyed, like the I/O pool: a copy may still be running at exit.
  static DiskWorkers* const workers = [] {
    auto* w = new DiskWorkers;
    for (int i = 0; i < kDiskThreads; ++i) std::thread([w] { w->io.run(); }).detach();
    return w;
  }();
  return workers->io;
}

uint64_t MillisecondTick() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

std::atomic<uint64_t> g_range_serial{0};

// The assembled range; the file is deleted when this goes, however the
// request ends.
class RangeTempFile {
 public:
  RangeTempFile(const std::string& StartTime, const std::string& Format_) {
    const std::string folder = GetWinLocalTempPath() + "VORN/";
    std::filesystem::create_directories(folder);
    for (int attempt = 0;; ++attempt) {
      path_ = RangeTempFileName(folder, StartTime, Format_, MillisecondTick(), ++g_range_serial);
      const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) {
        file_ = FileHandle(fd);
        return;
      }
      // A name left by an earlier process (the tick restarts at boot).
      if (errno != EEXIST || attempt >= 100) ThrowSystemError("Cannot create file " + path_);
    }
  }
  ~RangeTempFile() {
    file_.Reset();
    ::unlink(path_.c_str());
  }
  RangeTempFile(const RangeTempFile&) = delete;
  RangeTempFile& operator=(const RangeTempFile&) = delete;

  const FileHandle& File() const { return file_; }

 private:
  std::string path_;
  FileHandle file_;
};

struct RangeJob {
  const std::atomic<bool>& ForceClose;
  const http::Connection& AContext;
  const std::string& path;
  IndexCursor& index;
  IndexEntry cur;
  std::string ReqTimeTo;
  bool wav;
  int temp;

  bool Stopped() const { return ForceClose || !AContext.Connected(); }
};

void WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowSystemError("Cannot write the temporary file");
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Plain reads and writes where the kernel cannot copy between the files.
int64_t CopyByReading(int from, int to, int64_t count) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
  const ssize_t got = ::read(from, buffer.data(), buffer.size());
  if (got < 0) ThrowSystemError("Cannot read a recording file");
  WriteAll(to, buffer.data(), static_cast<size_t>(got));
  return got;
}

// Appends up to count bytes from the data file's position; stops early at
// the file's end or when the request is stopped.
void AppendFrom(const RangeJob& job, int from, int64_t count) {
  bool kernel_copy = true;
  while (count > 0 && !job.Stopped()) {
    const int64_t piece = std::min(count, kCopyPiece);
    ssize_t n = -1;
    if (kernel_copy) {
      n = ::copy_file_range(from, nullptr, job.temp, nullptr, static_cast<size_t>(piece), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        kernel_copy = false;
        continue;
      }
      if (n < 0) ThrowSystemError("Cannot copy a recording file");
    } else {
      n = CopyByReading(from, job.temp, piece);
    }
    if (n == 0) return;
    count -= n;
  }
}

void CopyWaveHeader(int from, int to) {
  uint8_t header[Wave_HeaderSize];
  const ssize_t got = ::pread(from, header, sizeof(header), 0);
  if (got < 0) ThrowSystemError("Cannot read a recording file");
  WriteAll(to, header, static_cast<size_t>(got));
}

void PutLe32(int fd, int64_t offset, int64_t value) {
  const auto v = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, 0xFFFFFFFF));
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  if (::pwrite(fd, bytes, sizeof(bytes), offset) != sizeof(bytes)) {
    ThrowSystemError("Cannot write the temporary file");
  }
}

// The lengths of the data and RIFF chunks for the whole assembled range. A
// file without a whole header (its first recording could not be read) is
// left as it is rather than padded with a header of zeros.
void WriteWaveLengths(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < Wave_HeaderSize) return;
  PutLe32(fd, kWaveDataLengthOffset, st.st_size - Wave_HeaderSize);
  PutLe32(fd, kWaveRiffLengthOffset, st.st_size - 8);
}

// From the first line at or after the start up to the position of the first
// line after the end, across changes of recording file.
void CopyRange(RangeJob& job) {
  FileHandle data = OpenRecording(job.path, job.cur.FileName);
  if (job.wav) CopyWaveHeader(data.fd(), job.temp);
  data.Seek(job.cur.Pos);
  IndexEntry next;
  std::string line;
  // The range runs to the first line after its end, across files. A new
  // file whose first line falls in the end second still holds that second's
  // bytes, as the same second inside one file would: keep going there.
  bool switched = false;
  while (!job.Stopped() &&
         (job.cur.Time < job.ReqTimeTo || (switched && job.cur.Time == job.ReqTimeTo))) {
    while (job.index.Next(line)) {
      next = ParseIndexLine(line);
      if (next.FileName != job.cur.FileName || next.Time > job.ReqTimeTo) break;
    }
    const bool bGoToNextF = next.FileName != job.cur.FileName;
    switched = bGoToNextF;
    const int64_t ReadSize = bGoToNextF ? data.Size() - data.Position() : next.Pos - job.cur.Pos;
    if (ReadSize == 0) break;
    if (ReadSize > 0) AppendFrom(job, data.fd(), ReadSize);
    if (bGoToNextF) {
      data = OpenRecording(job.path, next.FileName);
      job.cur.FileName = next.FileName;
      // A later WAV file's own header is left out.
      if (job.wav) data.Seek(Wave_HeaderSize);
      job.cur.Pos = data.Position();
    } else {
      job.cur.Pos = next.Pos;
    }
    job.cur.Time = next.Time;
  }
}

// Runs on the disk context. An error ends the copy; what was appended is
// sent.
void AssembleRange(RangeJob& job) {
  try {
    CopyRange(job);
  } catch (const std::exception&) {
  }
  if (job.wav) WriteWaveLengths(job.temp);
}

http::Task<void> SendRange(TVORN_HttpStreamer& streamer, http::Connection& AContext,
                           const FileHandle& temp, const std::string& Format_) {
  const int64_t size = temp.Size();
  temp.Seek(0);
  co_await streamer.SendHttpHeader(AContext, size, Format_);
  int64_t sent = 0;
  while (sent < size && !streamer.ForceClose) {
    const int64_t n = co_await AContext.WriteFrom(temp.fd(), std::min(kSendPiece, size - sent));
    if (n <= 0) break;
    sent += n;
  }
}

}  // namespace

std::string_view IndexTimeOf(std::string_view line) {
  const size_t eq = line.find('=');
  return eq == std::string_view::npos ? std::string_view() : line.substr(0, eq);
}

IndexEntry ParseIndexLine(std::string_view line) {
  IndexEntry e;
  std::string_view rest = line;
  if (const size_t eq = rest.find('='); eq != std::string_view::npos) {
    e.Time.assign(rest.substr(0, eq));
    rest.remove_prefix(eq + 1);
  }
  if (const size_t colon = rest.find(':'); colon != std::string_view::npos) {
    e.FileName.assign(rest.substr(0, colon));
    rest.remove_prefix(colon + 1);
  }
  e.Pos = StrToInt64Def(std::string(rest), 0);
  return e;
}

bool IsSafeStreamFormat(const std::string& Format_) {
  return !Contains(Format_, "/") && !Contains(Format_, "\\") && !Contains(Format_, ":") &&
         !Contains(Format_, "..");
}

std::string RangeTempFileName(const std::string& folder, const std::string& StartTime,
                              const std::string& Format_, uint64_t tick, uint64_t serial) {
  return folder + ReplaceAll(RequestTimePart(StartTime), ":", "") + std::to_string(tick) + "-" +
         std::to_string(serial) + "." + Format_;
}

http::Task<void> StreamTimeShiftImpl(TVORN_HttpStreamer& streamer, http::Connection& AContext,
                                     std::string StartTime, std::string Format_) {
  co_await streamer.SendHttpHeader(AContext, std::nullopt, Format_);
  const DateTime DTFrom = StrToDateTimeEx(StartTime);
  const int32_t SecX = PacingDistance(DTFrom);
  const std::string ReqTime = RequestTimeOfDay(StartTime);
  const DayIndex day = co_await OpenDayIndex(streamer, Format_, DTFrom);
  if (!day.index) co_return;
  const std::optional<IndexEntry> found =
      co_await SearchIndex(streamer, AContext, *day.index, ReqTime, DTFrom);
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

http::Task<void> DownloadRangeImpl(TVORN_HttpStreamer& streamer, http::Connection& AContext,
                                   std::string StartTime, std::string EndTime,
                                   std::string Format_) {
  const DateTime DTFrom = StrToDateTimeEx(StartTime);
  StrToDateTimeEx(EndTime);
  const std::string ReqTimeFrom = RequestTimeOfDay(StartTime);
  const std::string ReqTimeTo = RequestTimeOfDay(EndTime);
  const DayIndex day = co_await OpenDayIndex(streamer, Format_, DTFrom);
  if (!day.index) co_return;
  const std::optional<IndexEntry> found =
      co_await SearchIndex(streamer, AContext, *day.index, ReqTimeFrom, DTFrom);
  if (!found) co_return;
  const RangeTempFile temp(StartTime, Format_);
  CountedStream counted(streamer);
  co_await counted.Add();
  std::exception_ptr error;
  try {
    RangeJob job{
        streamer.ForceClose,          AContext,        day.path, *day.index, *found, ReqTimeTo,
        LowerAscii(Format_) == "wav", temp.File().fd()};
    co_await http::CallOn(DiskContext(), [&job] { AssembleRange(job); });
    co_await SendRange(streamer, AContext, temp.File(), Format_);
  } catch (const std::exception&) {
    error = std::current_exception();
  }
  co_await counted.Remove();
  // A failed write ends the request; a failure before anything was sent is
  // answered as failed by the server.
  if (error && !AContext.Written()) std::rethrow_exception(error);
}

}  // namespace vorn
