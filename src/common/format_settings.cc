/*
 * Keeps the process's separators in one static, filled from the locale's strftime date and time
 * formats when first read. The separator of each format is its first literal character. Formats
 * that are missing fall back to "/" and ":".
 */
#include "common/format_settings.h"

#include "platform/text_charset.h"

namespace vorn {
namespace {

FormatSettings ReadFromEnvironmentLocale() {
  FormatSettings settings;
  const std::optional<platform::LocaleTimeFormats> formats = platform::UserTimeFormats();
  // With no locale formats, the defaults are kept, including "." and ",".
  if (!formats) return settings;
  settings.DateSeparator = SeparatorOfTimeFormat(formats->date, '/');
  settings.TimeSeparator = SeparatorOfTimeFormat(formats->time, ':');
  return settings;
}

FormatSettings& Settings() {
  static FormatSettings settings = ReadFromEnvironmentLocale();
  return settings;
}

bool IsConversionFlag(char c) {
  // glibc's flags and modifiers between "%" and the conversion letter.
  return c == '_' || c == '-' || c == '0' || c == '^' || c == '#' || c == 'E' || c == 'O' ||
         (c >= '1' && c <= '9');
}

}  // namespace

// Written only at start-up or by tests, before other threads read them.
const FormatSettings& GetFormatSettings() { return Settings(); }

void LoadFormatSettingsFromLocale() { Settings() = ReadFromEnvironmentLocale(); }

void SetFormatSettingsForTesting(const FormatSettings& settings) { Settings() = settings; }

char SeparatorOfTimeFormat(std::string_view format, char fallback) {
  for (size_t i = 0; i < format.size(); ++i) {
    // Any character other than "%" is returned, letters included, so "%H:%M" gives ':' once the
    // "H" has been skipped.
    if (format[i] != '%') return format[i];
    ++i;
    while (i < format.size() && IsConversionFlag(format[i])) ++i;
    // A format that ends inside a conversion has no separator, so the fallback is returned.
    if (i >= format.size()) break;
    if (format[i] == 'D') return '/';
    if (format[i] == 'F') return '-';
    if (format[i] == 'T' || format[i] == 'R') return ':';
    // "%%" stands for a literal percent sign, which then counts as the separator.
    if (format[i] == '%') return '%';
  }
  return fallback;
}

}  // namespace vorn
