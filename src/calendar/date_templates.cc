#include "calendar/date_templates.h"

#include <fmt/format.h>

#include "calendar/solar_hijri.h"
#include "common/clock.h"
#include "common/helpers.h"

namespace vorn {
namespace {

t_date GregorianParts(DateTime dt) {
  const DateTime::Parts p = dt.Decode();
  t_date g;
  g.y = static_cast<uint16_t>(p.year);
  g.m = static_cast<uint16_t>(p.month);
  g.d = static_cast<uint16_t>(p.day);
  g.h = static_cast<uint16_t>(p.hour);
  g.n = static_cast<uint16_t>(p.minute);
  g.s = static_cast<uint16_t>(p.second);
  g.z = static_cast<uint16_t>(p.millisecond);
  return g;
}

std::string TwoDigits(int value) { return fmt::format("{:02}", value); }

}  // namespace

std::string FormatShamsiDate(const std::string& DTFmt, DateTime md) {
  const t_date g = GregorianParts(md);
  t_date sh = g;
  MToSh(g, sh);
  // The order matters: longer tokens go first, and what a later step finds
  // includes single letters left over in words ("Media" -> "1e1ia").
  const std::pair<const char*, std::string> steps[] = {
      {"yyyy", std::to_string(sh.y)}, {"yy", TwoDigits(sh.y % 100)}, {"mm", TwoDigits(sh.m)},
      {"m", std::to_string(sh.m)},    {"dd", TwoDigits(sh.d)},       {"d", std::to_string(sh.d)},
      {"HH", TwoDigits(sh.h)},        {"NN", TwoDigits(sh.n)},       {"SS", TwoDigits(sh.s)},
  };
  std::string out = DTFmt;
  for (const auto& [token, value] : steps) out = ReplaceAllIgnoreCase(out, token, value);
  return out;
}

std::string FormatDateTimeEX(const std::string& Format, DateTime dt, bool Shamsi) {
  return Shamsi ? FormatShamsiDate(Format, dt) : FormatGregorian(Format, dt);
}

namespace {

// Each placeholder reads the day anew, as the recording side has always done
// (so "#Date" and "#ShamsiDate" can straddle midnight).
template <typename DayFn>
std::string RenderDailyFolder(const std::string& APath, const std::string& PartSeperator,
                              DayFn day) {
  const std::string pattern = "yyyy" + PartSeperator + "mm" + PartSeperator + "dd";
  std::string path = ReplaceFirstIgnoreCase(APath, "#Date", FormatGregorian(pattern, day()));
  if (Contains(path, "#ShamsiDate")) {
    // The text for StrMToSh gets a literal "/", whatever the locale's date
    // separator: with "." there, StrMToSh could not split it and every
    // recording file under a Solar Hijri folder would fail to open.
    const std::string gregorian = FormatGregorian("yyyy'/'mm'/'dd", day());
    std::string shamsi = ReplaceAll(StrMToSh(gregorian), "\\", PartSeperator);
    shamsi = ReplaceAll(shamsi, "/", PartSeperator);
    path = ReplaceFirstIgnoreCase(path, "#ShamsiDate", shamsi);
  }
  return path;
}

}  // namespace

std::string DailyFolder(const std::string& APath, const std::string& PartSeperator,
                        int32_t DayOffset) {
  return RenderDailyFolder(APath, PartSeperator, [DayOffset] { return Now_().AddDays(DayOffset); });
}

std::string DailyFolderOn(const std::string& APath, const std::string& PartSeperator,
                          DateTime Day) {
  return RenderDailyFolder(APath, PartSeperator, [Day] { return Day; });
}

}  // namespace vorn
