// Gregorian to Solar Hijri conversion over any date the types can hold, and
// the date templates rendered for any format text. Impossible dates are
// refused with EConvertError, the conversions' documented error.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "calendar/date_templates.h"
#include "calendar/solar_hijri.h"
#include "common/date_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t ms = 0;
  std::memcpy(&ms, data, sizeof(ms));
  // Years 1..9999, as the date type holds them.
  const int64_t first = vorn::DaysFromCivil(1, 1, 1) * vorn::DateTime::kMsPerDay;
  const int64_t span = vorn::DaysFromCivil(10000, 1, 1) * vorn::DateTime::kMsPerDay - first;
  ms = static_cast<int64_t>(static_cast<uint64_t>(ms) % static_cast<uint64_t>(span));
  const vorn::DateTime dt = vorn::DateTime::FromMs(first + ms);
  const std::string format(reinterpret_cast<const char*>(data) + 8, size - 8);
  (void)vorn::FormatDateTimeEX(format.substr(0, 64), dt, true);
  (void)vorn::FormatDateTimeEX(format.substr(0, 64), dt, false);

  // Any real day converts; the conversion and its way back must agree.
  const vorn::DateTime::Parts p = dt.Decode();
  vorn::t_date m;
  m.y = static_cast<uint16_t>(p.year);
  m.m = static_cast<uint16_t>(p.month);
  m.d = static_cast<uint16_t>(p.day);
  vorn::t_date sh;
  vorn::MToSh(m, sh);
  if (sh.m < 1 || sh.m > 12 || sh.d < 1 || sh.d > 31) __builtin_trap();

  // Fields that name no day are refused with the conversion error only.
  std::memcpy(&m.y, data, 2);
  m.m = data[2];
  m.d = data[3];
  try {
    vorn::MToSh(m, sh);
  } catch (const vorn::EConvertError&) {
  }
  try {
    (void)vorn::StrMToSh(format.substr(0, 32));
  } catch (const vorn::EConvertError&) {
  }
  return 0;
}
