// The start and end times of time-shift and range requests: parse errors are
// the documented exception, nothing else may escape.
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
    (void)vorn::RequestTimeOfDay(first);
    (void)vorn::RequestTimePart(first);
  } catch (const vorn::EConvertError&) {
  }
  return 0;
}
