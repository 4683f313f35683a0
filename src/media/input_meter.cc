/*
 * Keeps a lock-free record of input traffic. Add stamps the packet time and adds the bytes to a
 * ring of eight per-second slots, each tagged with its second. The readers sum only the slots
 * whose tag falls inside the window, so slots left over from earlier laps of the ring are ignored
 * rather than cleared.
 */
#include "media/input_meter.h"

namespace vorn::media {

InputMeter::InputMeter(Clock::time_point created) : origin_(created), last_data_ns_(0) {}

int64_t InputMeter::SecondOf(Clock::time_point t) const {
  // Seconds since creation, plus one so that an empty slot (0) never stands
  // for a real second.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t - origin_).count();
  return (s < 0 ? 0 : s) + 1;
}

void InputMeter::Add(int64_t bytes, Clock::time_point now) {
  if (bytes < 0) bytes = 0;
  last_data_ns_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(now - origin_).count(),
                      std::memory_order_relaxed);
  // Seconds 3 and 11 share slot 3. When second 11 arrives, the tag 3 no longer matches, so the
  // slot is restarted instead of added to.
  const auto second = static_cast<uint64_t>(SecondOf(now));
  std::atomic<uint64_t>& slot = slots_[second % kSlots];
  const uint64_t current = slot.load(std::memory_order_relaxed);
  if ((current >> kSecondShift) == second) {
    slot.fetch_add(static_cast<uint64_t>(bytes) & kBytesMask, std::memory_order_relaxed);
  } else {
    slot.store((second << kSecondShift) | (static_cast<uint64_t>(bytes) & kBytesMask),
               std::memory_order_relaxed);
  }
}

double InputMeter::SecondsSinceData(Clock::time_point now) const {
  const auto last =
      origin_ + std::chrono::nanoseconds(last_data_ns_.load(std::memory_order_relaxed));
  const double age = std::chrono::duration<double>(now - last).count();
  return age < 0 ? 0 : age;
}

int64_t InputMeter::BitsPerSecond(Clock::time_point now) const {
  const auto current = static_cast<uint64_t>(SecondOf(now));
  uint64_t bytes = 0;
  for (const auto& slot : slots_) {
    const uint64_t v = slot.load(std::memory_order_relaxed);
    const uint64_t second = v >> kSecondShift;
    // The current, still-filling second is left out: at second 10 the sum covers seconds 5 to 9.
    if (second < current && second + kWindowSeconds >= current) bytes += v & kBytesMask;
  }
  return static_cast<int64_t>(bytes * 8 / kWindowSeconds);
}

}  // namespace vorn::media
