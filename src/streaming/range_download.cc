#include "streaming/range_download.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "common/helpers.h"
#include "http/byte_range.h"
#include "platform/file_system.h"
#include "platform/socket_io.h"
#include "recording/index_search_cache.h"
#include "streaming/http_streamer.h"
#include "streaming/recorded_stream.h"
#include "streaming/request_time.h"
#include "streaming/stream_request.h"

namespace vorn {

namespace {

constexpr int64_t Wave_HeaderSize = 102;
constexpr size_t kWaveDataLengthOffset = 98;
constexpr size_t kWaveRiffLengthOffset = 4;

void PutLe32(std::string& bytes, size_t offset, int64_t value) {
  const auto v = static_cast<uint32_t>(std::clamp<int64_t>(value, 0, 0xFFFFFFFF));
  for (size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Appends count bytes of the file at its position pos (which moves on by
// what is there: the file may hold less, as a copy would find).
void AddSpan(RangePlan& plan, size_t file, int64_t& pos, int64_t count) {
  const int64_t available = plan.files[file].Size() - pos;
  const int64_t n = std::min(count, available);
  if (n <= 0) return;
  if (!plan.spans.empty()) {
    RangePlan::Span& last = plan.spans.back();
    if (last.file == file && last.offset + last.length == pos) {
      last.length += n;
      pos += n;
      return;
    }
  }
  plan.spans.push_back({file, pos, n});
  pos += n;
}

size_t OpenInto(RangePlan& plan, const std::string& folder, const std::string& name) {
  plan.files.push_back(OpenIndexedFile(folder, name));
  plan.names.push_back(name);
  return plan.files.size() - 1;
}

void Walk(RangePlan& plan, IndexCursor& index, const std::string& folder, IndexEntry cur,
          const std::string& ReqTimeTo, bool wav, bool keyframe, const std::atomic<bool>& stop) {
  size_t data = OpenInto(plan, folder, cur.FileName);
  if (wav) {
    int64_t header_pos = 0;
    AddSpan(plan, data, header_pos, Wave_HeaderSize);
  }
  // The key frame start: before the first line's position, its bytes come
  // first; after it (the file has none before), lines up to it add nothing.
  const int64_t start = RecordedStartPos(plan.files[data], cur.Pos, keyframe);
  bool ahead = start > cur.Pos;
  cur.Pos = start;
  // Where a copy would read next in the current file.
  int64_t pos = cur.Pos;
  IndexEntry next;
  std::string line;
  // A new file whose first line falls in the end second still holds that
  // second's bytes, as the same second inside one file would: keep going.
  bool switched = false;
  while (!stop && (cur.Time < ReqTimeTo || (switched && cur.Time == ReqTimeTo))) {
    bool more = false;
    while (index.Next(line)) {
      next = ParseIndexLine(line);
      if (next.FileName != cur.FileName || next.Time > ReqTimeTo) {
        more = true;
        break;
      }
    }
    if (!more) plan.growing = true;
    const bool bGoToNextF = next.FileName != cur.FileName;
    switched = bGoToNextF;
    if (ahead && more && !bGoToNextF && next.Pos <= cur.Pos) {
      cur.Time = next.Time;
      continue;
    }
    ahead = false;
    const int64_t ReadSize = bGoToNextF ? plan.files[data].Size() - pos : next.Pos - cur.Pos;
    if (ReadSize == 0) break;
    if (ReadSize > 0) AddSpan(plan, data, pos, ReadSize);
    if (bGoToNextF) {
      data = OpenInto(plan, folder, next.FileName);
      cur.FileName = next.FileName;
      // A later WAV file's own header is left out.
      pos = wav ? Wave_HeaderSize : 0;
      cur.Pos = pos;
    } else {
      cur.Pos = next.Pos;
    }
    cur.Time = next.Time;
  }
}

// Drops the first count bytes of the spans.
void DropFront(RangePlan& plan, int64_t count) {
  auto it = plan.spans.begin();
  while (count > 0 && it != plan.spans.end()) {
    const int64_t n = std::min(count, it->length);
    it->offset += n;
    it->length -= n;
    count -= n;
    if (it->length == 0) ++it;
  }
  plan.spans.erase(plan.spans.begin(), it);
}

// --- Sending from a thread of the answer's own ---------------------------------

// A thread for one answer: the index walk and the sends, which may wait on
// the disk, run here and never on the I/O threads that serve live clients.
class AnswerThread {
 public:
  AnswerThread() : thread_([this] { Run(); }) {}
  ~AnswerThread() {
    work_.reset();
    thread_.join();
  }
  AnswerThread(const AnswerThread&) = delete;
  AnswerThread& operator=(const AnswerThread&) = delete;

  boost::asio::io_context& Context() { return io_; }

 private:
  void Run() {
    // A peer that resets makes sendfile raise SIGPIPE: kept pending on this
    // thread and gone with it; the failed call says what happened.
    platform::BlockBrokenPipeSignal();
    io_.run();
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::thread thread_;
};

// Calls fn(file, offset, count) for the spans' part that lies within body
// bytes [first, end), after the prefix's part: prefix(begin, size).
template <typename Prefix, typename Piece>
bool ForEachPiece(const RangePlan& plan, int64_t first, int64_t end, Prefix prefix, Piece piece) {
  const auto prefix_size = static_cast<int64_t>(plan.prefix.size());
  if (first < prefix_size) {
    const int64_t to = std::min(end, prefix_size);
    if (!prefix(static_cast<size_t>(first), static_cast<size_t>(to - first))) return false;
  }
  int64_t at = prefix_size;
  for (const RangePlan::Span& s : plan.spans) {
    const int64_t lo = std::max(first, at);
    const int64_t hi = std::min(end, at + s.length);
    if (lo < hi && !piece(plan.files[s.file].fd(), s.offset + (lo - at), hi - lo)) return false;
    at += s.length;
    if (at >= end) break;
  }
  return true;
}

void SendBody(int sock, const RangePlan& plan, int64_t first, int64_t end,
              std::chrono::milliseconds stall_limit, std::function<bool()> stopped) {
  platform::BlockingSender send(sock, stall_limit, std::move(stopped));
  ForEachPiece(
      plan, first, end,
      [&](size_t at, size_t size) { return send.Bytes(plan.prefix.data() + at, size); },
      [&](int fd, int64_t offset, int64_t count) { return send.File(fd, offset, count); });
}

// Where the connection has no socket to hand over: through its own writes.
http::Task<void> WriteBody(http::Connection& AContext, const RangePlan& plan, int64_t first,
                           int64_t end) {
  const auto prefix_size = static_cast<int64_t>(plan.prefix.size());
  if (first < prefix_size) {
    const int64_t to = std::min(end, prefix_size);
    co_await AContext.Write(reinterpret_cast<const uint8_t*>(plan.prefix.data()) + first,
                            static_cast<size_t>(to - first));
  }
  int64_t at = prefix_size;
  for (const RangePlan::Span& s : plan.spans) {
    const int64_t lo = std::max(first, at);
    const int64_t hi = std::min(end, at + s.length);
    if (lo < hi) {
      const ReadOnlyFile& f = plan.files[s.file];
      f.Seek(s.offset + (lo - at));
      if (co_await AContext.WriteFrom(f.fd(), hi - lo) < hi - lo) co_return;
    }
    at += s.length;
  }
}

// The head of a partial or unsatisfiable answer: the stream's own head lines
// under the given status, then the range lines and the length.
std::string RangeHead(int32_t HttpHeader, const std::string& Format_, const std::string& status,
                      const std::string& content_range, const std::string& etag, int64_t length) {
  std::string lines = BuildHttpHeader(HttpHeader, std::nullopt, Format_);
  lines.erase(0, lines.find("\r\n"));
  lines.erase(lines.size() - 2);
  return "HTTP/1.1 " + status + lines + "Content-Range: " + content_range +
         "\r\nAccept-Ranges: bytes\r\nETag: " + etag +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

struct Answer {
  std::string head;
  int64_t first = 0;
  int64_t end = 0;  // body bytes [first, end) follow the head
};

Answer ChooseAnswer(const TVORN_HttpStreamer& streamer, const RangePlan& plan,
                    const std::string& Format_, const RangeRequestHeaders& headers) {
  const int64_t size = plan.Length();
  Answer whole{BuildHttpHeader(streamer.HttpHeader, size, Format_), 0, size};
  if (headers.range.empty() || plan.growing) return whole;
  const std::string etag = plan.ETag();
  if (!headers.if_range.empty() && headers.if_range != etag) return whole;
  const http::ResolvedRange r = http::ResolveRange(headers.range, size);
  switch (r.kind) {
    case http::ResolvedRange::Kind::kWhole:
      return whole;
    case http::ResolvedRange::Kind::kUnsatisfiable:
      return {RangeHead(streamer.HttpHeader, Format_, "416 Range Not Satisfiable",
                        "bytes */" + std::to_string(size), etag, 0),
              0, 0};
    case http::ResolvedRange::Kind::kPartial:
      break;
  }
  const std::string content_range = "bytes " + std::to_string(r.first) + "-" +
                                    std::to_string(r.last) + "/" + std::to_string(size);
  return {RangeHead(streamer.HttpHeader, Format_, "206 Partial Content", content_range, etag,
                    r.last - r.first + 1),
          r.first, r.last + 1};
}

}  // namespace

int64_t RangePlan::Length() const {
  int64_t total = static_cast<int64_t>(prefix.size());
  for (const Span& s : spans) total += s.length;
  return total;
}

std::string RangePlan::ETag() const {
  uint64_t h = 14695981039346656037ULL;
  auto mix = [&h](const void* data, size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ULL;
  };
  auto mix_int = [&mix](int64_t v) { mix(&v, sizeof(v)); };
  for (size_t i = 0; i < files.size(); ++i) {
    const IndexSearchCache::FileId id = IndexSearchCache::IdOf(files[i].fd());
    mix_int(static_cast<int64_t>(id.dev));
    mix_int(static_cast<int64_t>(id.ino));
    mix_int(id.birth_ns);
    mix(names[i].data(), names[i].size() + 1);
  }
  for (const Span& s : spans) {
    mix_int(static_cast<int64_t>(s.file));
    mix_int(s.offset);
    mix_int(s.length);
  }
  mix(prefix.data(), prefix.size());
  mix_int(Length());
  char text[24];
  std::snprintf(text, sizeof(text), "\"%016llx\"", static_cast<unsigned long long>(h));
  return text;
}

void RangePlan::Read(int64_t offset, int64_t size, std::string& out) const {
  out.clear();
  ForEachPiece(
      *this, offset, offset + size,
      [&](size_t at, size_t n) {
        out.append(prefix, at, n);
        return true;
      },
      [&](int fd, int64_t from, int64_t count) {
        const size_t old = out.size();
        out.resize(old + static_cast<size_t>(count));
        const int64_t got =
            platform::ReadAt(fd, out.data() + old, static_cast<size_t>(count), from);
        if (got != count) {
          throw std::runtime_error("Cannot read a recording file");
        }
        return true;
      });
  if (static_cast<int64_t>(out.size()) != size) {
    throw std::runtime_error("Cannot read a recording file");
  }
}

RangePlan PlanRange(IndexCursor& index, const std::string& folder, const IndexEntry& first,
                    const std::string& ReqTimeTo, bool wav, bool keyframe,
                    const std::atomic<bool>& stop) {
  // A range holds every file it spans open (1,440 for a day in minute
  // files), and several ranges run at once.
  platform::RaiseOpenFileLimit();
  RangePlan plan;
  try {
    Walk(plan, index, folder, first, ReqTimeTo, wav, keyframe, stop);
  } catch (const std::exception&) {
    // What was found up to the error is the range.
  }
  // The lengths of the data and RIFF chunks for the whole range. A range
  // without a whole header (its first recording was shorter) is left as it
  // is rather than padded with a header of zeros.
  if (wav && plan.Length() >= Wave_HeaderSize) {
    const int64_t total = plan.Length();
    plan.Read(0, Wave_HeaderSize, plan.prefix);
    DropFront(plan, Wave_HeaderSize);
    PutLe32(plan.prefix, kWaveDataLengthOffset, total - Wave_HeaderSize);
    PutLe32(plan.prefix, kWaveRiffLengthOffset, total - 8);
  }
  return plan;
}

http::Task<void> DownloadRangeImpl(TVORN_HttpStreamer& streamer, http::Connection& AContext,
                                   std::string StartTime, std::string EndTime, std::string Format_,
                                   RangeRequestHeaders headers) {
  const std::optional<RequestTime> from = ParseRequestTime(StartTime);
  const std::optional<RequestTime> to = ParseRequestTime(EndTime);
  if (!from || !to) co_return;
  DayIndex day = co_await FindDay(streamer, Format_, from->DT);
  if (day.path.empty()) co_return;
  // The index is read on the answer's own thread: a read that waits for the
  // disk must not hold an I/O thread that serves live clients.
  AnswerThread worker;
  std::optional<IndexEntry> found;
  co_await http::CallOn(worker.Context(), [&] {
    day.index = IndexCursor::Open(day.path);
    if (day.index) {
      found = SearchIndexWaiting(streamer, AContext, *day.index, from->TimeOfDay, from->DT);
    }
  });
  if (!found) co_return;
  CountedStream counted(streamer);
  co_await counted.Add();
  std::exception_ptr error;
  try {
    RangePlan plan;
    const bool wav = LowerAscii(Format_) == "wav";
    co_await http::CallOn(worker.Context(), [&] {
      plan = PlanRange(*day.index, day.path, *found, to->TimeOfDay, wav,
                       streamer.ArchiveKeyframeStart(), streamer.ForceClose);
    });
    const Answer answer = ChooseAnswer(streamer, plan, Format_, headers);
    co_await AContext.Write(answer.head);
    if (!headers.head_only && answer.first < answer.end && !streamer.ForceClose) {
      const int sock = AContext.DuplicateSocket();
      if (sock >= 0) {
        ReadOnlyFile sock_owner(sock);
        co_await http::CallOn(worker.Context(), [&] {
          SendBody(sock, plan, answer.first, answer.end, streamer.SendTimeout(),
                   [&] { return streamer.ForceClose || !AContext.Connected(); });
        });
      } else {
        co_await WriteBody(AContext, plan, answer.first, answer.end);
      }
    }
  } catch (const std::exception&) {
    error = std::current_exception();
  }
  co_await counted.Remove();
  // A failed write ends the request; a failure before anything was sent is
  // answered as failed by the server.
  if (error && !AContext.Written()) std::rethrow_exception(error);
}

}  // namespace vorn
