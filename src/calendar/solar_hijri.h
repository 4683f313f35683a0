#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// A date record used for Gregorian and Solar Hijri dates alike.
struct t_date {
  uint16_t y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, z = 0;
};

// Signed working copy for sh_add.
struct tt_date {
  int32_t y = 0, m = 0, d = 0;
};

bool sh_is_k(int32_t y);
// Days from Gregorian 1980-01-01 to m's date; throws EConvertError for an
// impossible date.
int32_t m_elapsed(const t_date& m);
void sh_add(t_date& sht, int32_t el);
void MToSh(const t_date& m, t_date& sh);
// The Gregorian day that MToSh turns into sh's year, month and day: false
// when there is none (an impossible Solar Hijri date).
bool ShToM(const t_date& sh, t_date& m);
// "2024/03/20", "2024-03-20" or "2024\03\20" -> "1403\01\01".
std::string StrMToSh(std::string sm);

}  // namespace vorn
