/*
 * Converts text in a named or the system's character set to UTF-8 through Windows code pages,
 * reads the user's date and time separators, and classifies single characters with GetStringTypeW.
 * CharsetToUtf8 maps the name with CodePageOf and sends every page but ASCII to CodePageToUtf8.
 */
#include "platform/text_charset.h"

#include <windows.h>

#include <cctype>
#include <charconv>
#include <stdexcept>

#include "platform/windows/wide_text.h"

namespace vorn::platform {
namespace {

constexpr unsigned kAsciiCodePage = 20127;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Digits at the end of name after prefix, or 0.
unsigned NumberAfter(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return 0;
  name.remove_prefix(prefix.size());
  unsigned value = 0;
  // Only digits that fill the whole rest count: "CP1252" gives 1252, while "CP", "CP12A" or a
  // number too large for unsigned give 0.
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), value);
  return ec == std::errc() && end == name.data() + name.size() ? value : 0;
}

// The Windows code page of a character-set name, 0 when there is none.
unsigned CodePageOf(std::string_view charset) {
  // Names match in any case: "iso-8859-2" becomes "ISO-8859-2" and maps to 28590 + 2 = 28592,
  // while "ISO-8859-16" matches no rule and gives 0.
  const std::string name = Upper(charset);
  if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
  if (name == "ASCII" || name == "US-ASCII") return kAsciiCodePage;
  if (name == "LATIN1") return 28591;
  if (const unsigned n = NumberAfter(name, "ISO-8859-"); n >= 1 && n <= 15) return 28590 + n;
  // The number after WINDOWS- or CP is used as the code page unchecked; an unknown page fails
  // later in CodePageToUtf8's GetCPInfo.
  if (const unsigned n = NumberAfter(name, "WINDOWS-"); n != 0) return n;
  if (const unsigned n = NumberAfter(name, "CP"); n != 0) return n;
  return 0;
}

// ASCII as iconv reads it: a byte above 127 is not a character (Windows'
// code page 20127 would drop its high bit instead).
std::string AsciiToUtf8(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) < 0x80) {
      out.push_back(c);
    } else {
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  const unsigned code_page = CodePageOf(charset);
  if (code_page == kAsciiCodePage) return AsciiToUtf8(bytes);
  std::string out;
  if (code_page == 0 || !CodePageToUtf8(code_page, bytes, out)) return std::nullopt;
  return out;
}

std::optional<std::string> SystemCharsetToUtf8(std::string_view bytes) {
  const UINT code_page = GetACP();
  // nullopt when the ANSI code page is UTF-8 or 20127; any other page that cannot be converted
  // throws, naming the page.
  if (code_page == CP_UTF8 || code_page == kAsciiCodePage) return std::nullopt;
  std::string out;
  if (!CodePageToUtf8(CP_ACP, bytes, out)) {
    throw std::runtime_error("Unknown character set CP" + std::to_string(code_page));
  }
  return out;
}

std::optional<LocaleTimeFormats> UserTimeFormats() {
  // The separators the user chose, put into strftime's notation.
  wchar_t date[8];
  wchar_t time[8];
  if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDATE, date, 8) == 0 ||
      GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIME, time, 8) == 0) {
    return std::nullopt;
  }
  const std::string date_sep = WideToUtf8(date);
  const std::string time_sep = WideToUtf8(time);
  // The day, month, year order is fixed and only the separators come from the locale, so "/" and
  // ":" give "%d/%m/%Y" and "%H:%M:%S".
  return LocaleTimeFormats{"%d" + date_sep + "%m" + date_sep + "%Y",
                           "%H" + time_sep + "%M" + time_sep + "%S"};
}

}  // namespace vorn::platform

namespace vorn::platform {
namespace {

WORD CharType(char32_t c) {
  // Characters above the 16-bit range get type 0, so they count as neither letters nor digits.
  if (c > 0xFFFF) return 0;
  const wchar_t w = static_cast<wchar_t>(c);
  WORD type = 0;
  if (!GetStringTypeW(CT_CTYPE1, &w, 1, &type)) return 0;
  return type;
}

}  // namespace

bool IsUnicodeLetter(char32_t c) { return (CharType(c) & C1_ALPHA) != 0; }

bool IsUnicodeDigit(char32_t c) { return (CharType(c) & (C1_ALPHA | C1_DIGIT)) != 0; }

}  // namespace vorn::platform
