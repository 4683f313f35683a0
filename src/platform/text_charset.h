#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorn::platform {

// Character set conversions the system provides (iconv on Linux,
// MultiByteToWideChar on Windows). Bytes that the character set does not map
// become U+FFFD each.

// Bytes in the named character set -> UTF-8, or nothing when the system does
// not know the name. Linux takes iconv's names; Windows takes "UTF-8",
// "ISO-8859-1" and "ISO-8859-N", "windows-125N", "CPNNN" and "ASCII".
std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset);

// Bytes in the system's text character set (the locale's on Linux, the ANSI
// code page on Windows) -> UTF-8; nothing when that character set is UTF-8 or
// plain ASCII, where the bytes are taken as UTF-8 by the caller. Throws
// std::runtime_error when the system cannot convert from its own set.
std::optional<std::string> SystemCharsetToUtf8(std::string_view bytes);

// The user's date and time formats in strftime's notation ("%d.%m.%Y",
// "%H:%M:%S"), or nothing when the system has none to give.
struct LocaleTimeFormats {
  std::string date;
  std::string time;
};
std::optional<LocaleTimeFormats> UserTimeFormats();

// Unicode letter and digit classes of a code point beyond ASCII, as the
// system's character tables give them (glibc's C.UTF-8 locale; Windows'
// GetStringTypeW, which knows the Basic Multilingual Plane only). A digit is
// any script's decimal digit; glibc also counts letters as alphanumeric here.
bool IsUnicodeLetter(char32_t c);
bool IsUnicodeDigit(char32_t c);

}  // namespace vorn::platform
