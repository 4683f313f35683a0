// The start and end times of time-shift and range requests: parse errors are
// the documented exception, nothing else may escape, and the time of day a
// search uses holds only digits, ":" and ".".
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/date_time.h"
#include "streaming/request_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find('|');
  const std::string first = text.substr(0, cut);
  const std::string second = cut == std::string::npos ? first : text.substr(cut + 1);
  try {
    (void)vorn::StrToDateTimeEx(first);
  } catch (const vorn::EConvertError&) {
  }
  try {
    (void)vorn::TimeDiffInSeconds(first, second);
  } catch (const vorn::EConvertError&) {
  }
  try {
    const auto t = vorn::ParseRequestTime(first);
    if (t && t->TimeOfDay.find_first_not_of("0123456789:.") != std::string::npos) {
      __builtin_trap();
    }
  } catch (const vorn::EConvertError&) {
  }
  return 0;
}
