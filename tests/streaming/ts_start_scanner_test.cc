#include "streaming/ts_start_scanner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "ts_packets.h"

namespace vorn {
namespace {

using testing::TsPackets;

// A start point: the PAT's packet index, and the index of the key frame's
// packet that makes it one.
struct Start {
  size_t pat;
  size_t key;
};

const struct {
  const char* name;
  const char* letters;
  std::vector<Start> starts;
} kCases[] = {
    {"tables then key frame", "PMKCC", {{0, 2}}},
    {"two GOPs", "PMKCCVCCVCPMKCC", {{0, 2}, {10, 12}}},
    {"audio between tables and key frame", "PMAKC", {{0, 3}}},
    {"audio indicator is no start", "PMKCVCPMACVC", {{0, 2}}},
    {"audio first, video learnt later", "PMACCKC", {{0, 5}}},
    {"no tables before the key frame", "KCCVCC", {}},
    {"tables before an earlier frame are stale", "PMVCCKC", {}},
    {"no key frame", "PMVCVCPMVC", {}},
    {"the last PAT before the key frame counts", "PMCPMKC", {{3, 5}}},
};

// Feeds the stream in two chunks split at every byte: each call returns
// the last start point whose key packet ends within its bytes.
TEST(TsStartScannerTest, FindsStartPointsWhereverChunksEnd) {
  for (const auto& c : kCases) {
    const std::vector<uint8_t> ts = TsPackets(c.letters);
    for (size_t split = 0; split <= ts.size(); ++split) {
      std::optional<uint64_t> want_first;
      std::optional<uint64_t> want_second;
      for (const Start& s : c.starts) {
        const size_t key_end = (s.key + 1) * 188;
        (key_end <= split ? want_first : want_second) = s.pat * 188;
      }
      TsStartScanner scanner;
      EXPECT_EQ(scanner.Feed(ts.data(), split), want_first) << c.name << " split " << split;
      EXPECT_EQ(scanner.Feed(ts.data() + split, ts.size() - split), want_second)
          << c.name << " split " << split;
      EXPECT_TRUE(scanner.Active()) << c.name;
      EXPECT_EQ(scanner.Position(), ts.size()) << c.name;
    }
  }
}

TEST(TsStartScannerTest, OnePacketAtATimeReportsEveryStartPoint) {
  for (const auto& c : kCases) {
    const std::vector<uint8_t> ts = TsPackets(c.letters);
    TsStartScanner scanner;
    std::vector<uint64_t> found;
    for (size_t at = 0; at < ts.size(); at += 188) {
      if (auto s = scanner.Feed(ts.data() + at, 188)) found.push_back(*s);
    }
    std::vector<uint64_t> want;
    for (const Start& s : c.starts) want.push_back(s.pat * 188);
    EXPECT_EQ(found, want) << c.name;
  }
}

TEST(TsStartScannerTest, OtherFormatsTurnItOffUntilReset) {
  // A Matroska header, and TS shifted by one byte (sync lost).
  std::vector<uint8_t> mkv(600, 0);
  mkv[0] = 0x1A;
  mkv[1] = 0x45;
  mkv[2] = 0xDF;
  mkv[3] = 0xA3;
  std::vector<uint8_t> shifted = TsPackets("PMKC");
  shifted.insert(shifted.begin(), 0x00);
  for (const auto* bytes : {&mkv, &shifted}) {
    TsStartScanner scanner;
    EXPECT_EQ(scanner.Feed(bytes->data(), bytes->size()), std::nullopt);
    EXPECT_FALSE(scanner.Active());
    const std::vector<uint8_t> ts = TsPackets("PMKC");
    EXPECT_EQ(scanner.Feed(ts.data(), ts.size()), std::nullopt);
    scanner.Reset();
    EXPECT_TRUE(scanner.Active());
    EXPECT_EQ(scanner.Feed(ts.data(), ts.size()), std::optional<uint64_t>(0));
  }
}

// A recording file made of given bytes, open for reading.
class RecordingFile {
 public:
  explicit RecordingFile(const std::vector<uint8_t>& bytes)
      : path_(std::filesystem::temp_directory_path() /
              ("vorn_keyframe_" + std::to_string(::getpid()) + ".ts")) {
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    fd_ = platform::OpenForReading(path_.string());
  }
  ~RecordingFile() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  int fd() const { return fd_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

std::vector<uint8_t> Repeat(const std::string& letters, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += letters;
  return TsPackets(all);
}

// Frames of four packets without a key frame.
std::string Frames(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += "CCCV";
  return s;
}

// Small windows, so that the searches cross many of them.
constexpr int64_t kP = 188;
KeyframeSearch Small(int64_t bound_packets) { return {bound_packets * kP, 6 * kP, 12 * kP}; }

// For every position of each file: the last start point at or before it
// within the bound, else the first after it within the bound, else none.
TEST(FindKeyframeStartTest, LastStartAtOrBeforeThePositionElseTheFirstAfter) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<int64_t> starts;  // the files' start points, in bytes
    int64_t bound_packets;
  } cases[] = {
      {"the file's first GOP", TsPackets("PMKCCVCCVCCVCC"), {0}, 1000},
      {"a long GOP read back over many windows", TsPackets("PMK" + Frames(10)), {0}, 1000},
      {"GOPs of two", TsPackets("PMKCCVCCPMKCCVCCVCCPMCAKCC"), {0, 8 * kP, 19 * kP}, 1000},
      {"a file that begins mid-GOP", TsPackets("VCCVCCVCPMKCCVCPMKC"), {8 * kP, 15 * kP}, 1000},
      {"stale tables before a frame are no start", TsPackets("VCPMVCCPMKCC"), {7 * kP}, 1000},
      {"start points farther than the bound",
       TsPackets("PMK" + Frames(5) + "PMK" + Frames(5) + "PMKC"),
       {0, 23 * kP, 46 * kP},
       8},
      {"audio only", Repeat("PMACCACC", 6), {}, 1000},
      {"no key frame", Repeat("PMVCCVCC", 6), {}, 1000},
  };
  for (const auto& c : cases) {
    RecordingFile file(c.bytes);
    const auto size = static_cast<int64_t>(c.bytes.size());
    const int64_t bound = c.bound_packets * kP;
    for (int64_t pos = 0; pos <= size; pos += 47) {
      std::optional<int64_t> want;
      for (int64_t s : c.starts) {
        if (s <= pos && s >= pos - bound) want = s;
      }
      for (int64_t s : c.starts) {
        if (!want && s > pos && s <= pos + bound) want = s;
      }
      EXPECT_EQ(FindKeyframeStart(file.fd(), size, pos, Small(c.bound_packets)), want)
          << c.name << " at " << pos;
    }
  }
}

TEST(FindKeyframeStartTest, PacketsNeedNotBeginAtTheFilesFirstByte) {
  // A file whose first packet was cut: its packets begin 100 bytes in.
  std::vector<uint8_t> bytes(100, 0x11);
  const std::vector<uint8_t> ts = TsPackets("VCCPMKCCVCCVCC");
  bytes.insert(bytes.end(), ts.begin(), ts.end());
  RecordingFile file(bytes);
  const auto size = static_cast<int64_t>(bytes.size());
  for (const int64_t pos : {int64_t{0}, 100 + 3 * kP, 100 + 9 * kP + 50, size}) {
    EXPECT_EQ(FindKeyframeStart(file.fd(), size, pos, Small(1000)), 100 + 3 * kP) << pos;
  }
}

TEST(FindKeyframeStartTest, OtherFormatsAndOddPositionsHaveNoStart) {
  // A WAV header and samples; TS with a byte lost mid-file (sync broken
  // around the position); a file of a single packet.
  std::vector<uint8_t> wav(4000, 0);
  std::memcpy(wav.data(), "RIFF\0\0\0\0WAVEfmt ", 16);
  for (size_t i = 44; i < wav.size(); ++i) wav[i] = static_cast<uint8_t>(i * 31);
  std::vector<uint8_t> broken = TsPackets("PMKCCVCCVCCVCC");
  broken.erase(broken.begin() + 6 * 188 + 5);
  const std::vector<uint8_t> tiny = TsPackets("P");
  const struct {
    const char* name;
    const std::vector<uint8_t>& bytes;
    int64_t pos;
  } cases[] = {
      {"wav", wav, 2000},
      {"sync lost around the position", broken, 6 * kP},
      {"a single packet", tiny, 0},
      {"a position past the end", tiny, 1000},
  };
  for (const auto& c : cases) {
    RecordingFile file(c.bytes);
    EXPECT_EQ(FindKeyframeStart(file.fd(), static_cast<int64_t>(c.bytes.size()), c.pos),
              std::nullopt)
        << c.name;
  }
}

}  // namespace
}  // namespace vorn
