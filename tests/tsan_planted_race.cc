// A race the ThreadSanitizer phase must report: our thread writes a buffer
// while FFmpeg copies it (av_memdup's memcpy, inside libavutil). The phase
// runs this and fails when its report filter does not flag the race, so a
// filter that hides races on our own buffers cannot pass unnoticed.
extern "C" {
#include <libavutil/mem.h>
}

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

int main() {
  std::vector<uint8_t> buffer(4096);
  std::atomic<bool> go{false};
  std::thread writer([&] {
    while (!go.load(std::memory_order_relaxed)) {
    }
    for (int round = 0; round < 2000; ++round) {
      for (auto& b : buffer) b = static_cast<uint8_t>(round);
    }
  });
  go = true;
  for (int round = 0; round < 2000; ++round) av_free(av_memdup(buffer.data(), buffer.size()));
  writer.join();
  return 0;
}
