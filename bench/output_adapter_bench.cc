// Measures what output 1's adapter costs per chunk on the encoder's thread:
// file write, index line (at most one a second) and the hand-over to the live
// side, on a real file in the temporary folder. Prints MB/s and ns per chunk
// for a few chunk sizes, with the clock advancing 10 ms per chunk (so about
// one index line every hundred chunks, as at a live rate) and a split every
// simulated hour.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/log_event.h"
#include "platform/event_log.h"
#include "recording/index_writer.h"
#include "recording/live_sink.h"
#include "recording/output_adapter.h"
#include "recording/recording_paths.h"

namespace {

class CountingSink : public vorn::LiveSink {
 public:
  void SendStream2HttpClients(const uint8_t* /*Buffer*/, int32_t Count,
                              vorn::ChunkMark /*Mark*/) override {
    bytes += Count;
  }
  void RemoveAllClients() override {}
  int64_t bytes = 0;
};

void Run(const std::string& root, int32_t chunk_size, int64_t total_bytes) {
  int64_t fake_ms = vorn::DateTime::Compose(2024, 5, 1, 10, 0, 0).Ms();
  vorn::SetClockForTesting([&fake_ms] { return vorn::DateTime::FromMs(fake_ms); });
  vorn::TOutPut out;
  out.CodecID = "1";
  out.Ext = ".ts";
  out.Record_ = root + "#Date/#TVName/";
  vorn::RecordingPaths paths({"BENCH", "yyyymmdd", out.Record_});
  vorn::IndexWriter index;
  std::atomic<int64_t> recorded{0};
  CountingSink sink;
  vorn::OutputAdapter adapter(out, &sink, paths, "H");
  adapter.MakePrimary({&index, &recorded, {&sink}, {}});
  adapter.Open();

  const std::vector<uint8_t> chunk(static_cast<size_t>(chunk_size), 0x47);
  const int64_t chunks = total_bytes / chunk_size;
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < chunks; ++i) {
    fake_ms += 10;
    adapter.Write(chunk.data(), chunk_size);
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  adapter.Close();
  index.CloseIndex();
  vorn::SetClockForTesting({});
  std::printf("chunk %7d B: %8.1f MB/s, %8.0f ns/chunk, recorded %lld of %lld B\n", chunk_size,
              static_cast<double>(recorded.load()) / seconds / 1e6, seconds * 1e9 / chunks,
              static_cast<long long>(recorded.load()), static_cast<long long>(sink.bytes));
  std::filesystem::remove_all(root);
}

}  // namespace

int main() {
  vorn::SetEventSink(&vorn::platform::WriteEvent);
  const std::string base = std::filesystem::temp_directory_path() / "vorn-bench-XXXXXX";
  std::string pattern = base;
  const std::string root = std::string(::mkdtemp(pattern.data())) + "/";
  for (const int32_t size : {1880, 32712, 188 * 1024}) Run(root, size, 512ll << 20);
  return 0;
}
