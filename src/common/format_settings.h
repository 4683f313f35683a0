#pragma once

#include <string_view>

namespace vorn {

// The process-wide format settings. Numbers always use "." and ","; the date
// and time separators come from the locale (LC_TIME's date and time formats)
// unless a test sets them.
struct FormatSettings {
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
};

// The settings in force. The first call reads them from the locale that the
// environment names (LC_ALL, LC_TIME, LANG), so formatting follows the
// machine's locale even when no one called LoadFormatSettingsFromLocale.
const FormatSettings& GetFormatSettings();
// Reads the separators again from the environment's locale.
void LoadFormatSettingsFromLocale();
void SetFormatSettingsForTesting(const FormatSettings& settings);

// The separator a strftime-style format puts between its fields: the first
// character that is neither "%" nor part of a conversion ("%m/%d/%y" -> '/',
// "%d.%m.%Y" -> '.'); "%D" counts as "/" and "%F" as "-". `fallback` when the
// format has no separator.
char SeparatorOfTimeFormat(std::string_view format, char fallback);

}  // namespace vorn
