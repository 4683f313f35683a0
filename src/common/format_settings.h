#pragma once

#include <string>

namespace vorn {

// The process-wide format settings. Numbers always use "." and ","; the date
// and time separators come from the locale (LC_TIME's date format) unless a
// test sets them.
struct FormatSettings {
  char DateSeparator = '/';
  char TimeSeparator = ':';
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
};

const FormatSettings& GetFormatSettings();
// Reads the separators from the current locale (call after setlocale).
void LoadFormatSettingsFromLocale();
void SetFormatSettingsForTesting(const FormatSettings& settings);

}  // namespace vorn
