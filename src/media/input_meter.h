#ifndef VORN_MEDIA_INPUT_METER_H_
#define VORN_MEDIA_INPUT_METER_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace vorn::media {

// What the input has delivered lately: the time of its last packet and its
// bytes per second over the last few whole seconds. The encoder's worker
// thread adds each packet it reads; any thread reads the figures, without a
// lock and at a cost that does not depend on the traffic.
class InputMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // The bit rate is taken over this many whole seconds before the current one.
  static constexpr int64_t kWindowSeconds = 5;

  // The age before the first packet counts from here.
  explicit InputMeter(Clock::time_point created = Clock::now());

  // A packet of `bytes` bytes arrived at `now`. One writer at a time.
  void Add(int64_t bytes, Clock::time_point now = Clock::now());

  // Seconds since the last packet (since creation when none came yet).
  double SecondsSinceData(Clock::time_point now = Clock::now()) const;
  // Bytes of the last kWindowSeconds whole seconds × 8 / kWindowSeconds:
  // 0 once the input has delivered nothing for that long.
  int64_t BitsPerSecond(Clock::time_point now = Clock::now()) const;

 private:
  // One slot per second, packed as (second << kSecondShift) | bytes, so a
  // reader never sees a second with another second's count.
  static constexpr int kSlots = 8;
  static constexpr int kSecondShift = 40;
  static constexpr uint64_t kBytesMask = (uint64_t{1} << kSecondShift) - 1;

  int64_t SecondOf(Clock::time_point t) const;

  Clock::time_point origin_;
  std::atomic<int64_t> last_data_ns_;  // since origin_
  std::array<std::atomic<uint64_t>, kSlots> slots_{};
};

}  // namespace vorn::media

#endif  // VORN_MEDIA_INPUT_METER_H_
