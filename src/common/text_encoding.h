#pragma once

#include <string>
#include <string_view>

namespace vorn {

// Texts inside the program are UTF-8. These convert at the edges whose
// encoding is fixed from outside: UTF-16 (mailslot messages, INI files with a
// UTF-16 byte-order mark) and the locale's character set (INI files without a
// mark). Malformed input never throws: each bad unit becomes U+FFFD.

// UTF-8 text -> UTF-16LE bytes, without a byte-order mark.
std::string Utf8ToUtf16Le(std::string_view text);
// UTF-16LE bytes -> UTF-8. A trailing odd byte and unpaired surrogates become
// U+FFFD.
std::string Utf16LeToUtf8(std::string_view bytes);
// UTF-16BE bytes -> UTF-8, with the same rules.
std::string Utf16BeToUtf8(std::string_view bytes);
// UTF-8 with every malformed sequence replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view bytes);

// Bytes in the character set `charset` -> UTF-8 (iconv's names on Linux, see
// platform/text_charset.h for Windows). Throws std::runtime_error when the
// system does not know the character set.
std::string CharsetToUtf8(std::string_view bytes, const char* charset);
// Bytes in the locale's character set (LC_CTYPE's codeset) -> UTF-8. A
// process that never chose a locale reports plain ASCII; its bytes are then
// taken as UTF-8, the character set of Debian systems.
std::string LocaleToUtf8(std::string_view bytes);

// The text of a file: decoded by its byte-order mark (UTF-8, UTF-16 LE or
// BE), or from the locale's character set when it has none. The mark itself
// is dropped.
std::string DecodeTextFile(std::string_view bytes);

}  // namespace vorn
