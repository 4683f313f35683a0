#include "streaming/ts_start_scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "platform/file_system.h"

namespace vorn {

void TsStartScanner::Reset() { *this = TsStartScanner(); }

std::optional<uint64_t> TsStartScanner::Feed(const uint8_t* data, size_t size) {
  found_.reset();
  if (!active_) {
    position_ += size;
    return std::nullopt;
  }
  size_t i = 0;
  if (partial_size_ > 0) {
    const size_t take = std::min(size, kPacketSize - partial_size_);
    std::memcpy(partial_.data() + partial_size_, data, take);
    partial_size_ += take;
    i = take;
    if (partial_size_ == kPacketSize) {
      partial_size_ = 0;
      Packet(partial_.data(), position_ + i - kPacketSize);
    }
  }
  for (; active_ && i + kPacketSize <= size; i += kPacketSize) Packet(data + i, position_ + i);
  if (active_ && i < size) {
    partial_size_ = size - i;
    std::memcpy(partial_.data(), data + i, partial_size_);
  }
  position_ += size;
  return found_;
}

void TsStartScanner::Packet(const uint8_t* p, uint64_t at) {
  if (p[0] != 0x47) {
    active_ = false;
    pat_at_.reset();
    found_.reset();
    return;
  }
  const bool unit_start = (p[1] & 0x40) != 0;
  if (!unit_start) return;
  const uint16_t pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  if (pid == 0) {
    pat_at_ = at;
    return;
  }
  const int control = (p[3] >> 4) & 0x3;
  if ((control & 0x1) == 0) return;  // no payload
  size_t payload = 4;
  bool random_access = false;
  if (control & 0x2) {
    const size_t length = p[4];
    if (length > 0) random_access = (p[5] & 0x40) != 0;
    payload = 5 + length;
  }
  if (payload + 4 > kPacketSize) return;
  const uint8_t* pes = p + payload;
  const bool is_pes = pes[0] == 0 && pes[1] == 0 && pes[2] == 1;
  if (!is_pes) return;
  if (video_pid_ == 0x1FFF && pes[3] >= 0xE0 && pes[3] <= 0xEF) video_pid_ = pid;
  if (pid != video_pid_) return;
  if (random_access && pat_at_) found_ = *pat_at_;
  // A PAT before an earlier frame is not one written for the next key frame.
  pat_at_.reset();
}

namespace {

constexpr int64_t kPacket = static_cast<int64_t>(TsStartScanner::kPacketSize);
// Packets around the position that must all carry the sync byte.
constexpr int64_t kSyncProbePackets = 8;
// Read at a time past a window's end while a PAT waits for its frame.
constexpr int64_t kPendingPiece = 64 * kPacket;

std::vector<uint8_t> ReadAt(int fd, int64_t offset, int64_t count) {
  std::vector<uint8_t> out(static_cast<size_t>(std::max<int64_t>(count, 0)));
  size_t got = 0;
  while (got < out.size()) {
    const int64_t n = platform::ReadAt(fd, out.data() + got, out.size() - got,
                                       offset + static_cast<int64_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error("Cannot read a recording file");
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// The offset in [0, 188) of the file's packets near pos: the one at which
// every 188th byte around pos is a sync byte. Nothing for other formats.
std::optional<int64_t> SyncPhase(int fd, int64_t size, int64_t pos) {
  const int64_t from = std::max<int64_t>(0, pos - kSyncProbePackets / 2 * kPacket);
  const std::vector<uint8_t> probe =
      ReadAt(fd, from, std::min(size, from + kSyncProbePackets * kPacket) - from);
  const auto n = static_cast<int64_t>(probe.size());
  if (n < 2 * kPacket) return std::nullopt;
  for (int64_t o = 0; o < kPacket; ++o) {
    bool synced = true;
    for (int64_t at = o; at < n && synced; at += kPacket) synced = probe[at] == 0x47;
    if (synced) return (from + o) % kPacket;
  }
  return std::nullopt;
}

// Start points found in the file's bytes from `from` (a packet boundary) to
// `to`, read on past `to` (up to `limit`) while a PAT there still waits for
// the frame that tells whether it is one. A packet cut off at the end is
// left out.
struct Window {
  std::vector<int64_t> starts;
  bool video = false;
  int64_t end = 0;  // where the reading stopped
};

Window ScanWindow(int fd, int64_t from, int64_t to, int64_t limit) {
  Window w;
  TsStartScanner scanner;
  int64_t at = from;
  int64_t piece_end = to;
  while (at < piece_end && scanner.Active()) {
    std::vector<uint8_t> bytes = ReadAt(fd, at, piece_end - at);
    bytes.resize(bytes.size() / TsStartScanner::kPacketSize * TsStartScanner::kPacketSize);
    if (bytes.empty()) break;
    for (size_t i = 0; i < bytes.size() && scanner.Active(); i += TsStartScanner::kPacketSize) {
      if (auto s = scanner.Feed(bytes.data() + i, TsStartScanner::kPacketSize)) {
        w.starts.push_back(from + static_cast<int64_t>(*s));
      }
    }
    at += static_cast<int64_t>(bytes.size());
    if (at >= piece_end && scanner.PendingStart()) {
      piece_end = std::min(limit, at + kPendingPiece);
    }
  }
  w.video = scanner.VideoSeen();
  w.end = at;
  return w;
}

}  // namespace

std::optional<int64_t> FindKeyframeStart(int fd, int64_t size, int64_t pos,
                                         const KeyframeSearch& search) {
  if (pos < 0 || pos > size) return std::nullopt;
  const std::optional<int64_t> phase = SyncPhase(fd, size, pos);
  if (!phase) return std::nullopt;
  // The packet boundary at or before x (the first whole packet for x before it).
  auto down = [&](int64_t x) {
    return x <= *phase ? *phase : *phase + (x - *phase) / kPacket * kPacket;
  };
  int64_t scanned = 0;
  bool video = false;
  auto no_video = [&] { return !video && scanned >= search.no_video; };

  // Backward: each window ends where the one before it began.
  const int64_t lowest = std::max<int64_t>(0, pos - search.bound);
  const int64_t highest = std::min(size, pos + search.bound);
  int64_t end = std::min(size, down(pos) + kPacket);
  int64_t from = down(std::max(lowest, pos - search.window));
  while (true) {
    const Window w = ScanWindow(fd, from, end, highest);
    scanned += w.end - from;
    video = video || w.video;
    std::optional<int64_t> last;
    for (int64_t s : w.starts) {
      if (s <= pos && s >= lowest) last = s;
    }
    if (last) return last;
    if (no_video()) return std::nullopt;
    const int64_t before = down(std::max(lowest, from - search.window));
    if (from <= lowest || before >= from) break;
    end = from;
    from = before;
  }

  // Forward: the first start point after pos.
  for (int64_t from = down(pos); from <= highest && from < size;) {
    const Window w = ScanWindow(fd, from, std::min(size, from + search.window), highest);
    scanned += w.end - from;
    video = video || w.video;
    for (int64_t s : w.starts) {
      if (s <= highest) return s;
    }
    if (no_video() || w.end <= from) break;
    from = w.end;
  }
  return std::nullopt;
}

}  // namespace vorn
