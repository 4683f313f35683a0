/*
 * Converts text from a named or locale character set to UTF-8 with iconv, reads the user's date
 * and time formats, and classifies characters through a shared C.UTF-8 locale.
 */
#include "platform/text_charset.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
#include <wctype.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace vorn::platform {
namespace {

// Appended in place of each input byte that cannot be converted.
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

// Lets unique_ptr close the iconv descriptor on every return path.
struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

}  // namespace

std::optional<std::string> CharsetToUtf8(std::string_view bytes, std::string_view charset) {
  const std::string name(charset);
  IconvHandle cd(iconv_open("UTF-8", name.c_str()));
  if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
    // iconv_open failed, so release the invalid handle before the deleter would close it.
    cd.release();
    return std::nullopt;
  }
  std::string out;
  char buffer[4096];
  // iconv takes a non-const pointer but only reads the input through it.
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    size_t dst_left = sizeof(buffer);
    // Each pass converts as much as fits in the buffer; E2BIG means only that the buffer filled,
    // so the loop appends it and goes on.
    const size_t rc = iconv(cd.get(), &in, &in_left, &dst, &dst_left);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      // EILSEQ or EINVAL: a byte the character set does not map, or a
      // sequence cut short at the end.
      out.append(kReplacementUtf8);
      // One offending byte is skipped; for input "A\xFF" in a set without 0xFF this gives "A" then
      // one replacement.
      ++in;
      --in_left;
    }
  }
  return out;
}

std::optional<std::string> SystemCharsetToUtf8(std::string_view bytes) {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset == nullptr || *codeset == '\0' || strcasecmp(codeset, "UTF-8") == 0 ||
      strcasecmp(codeset, "ANSI_X3.4-1968") == 0) {
    // No conversion when the codeset is unset, UTF-8, or glibc's name for ASCII.
    return std::nullopt;
  }
  std::optional<std::string> text = CharsetToUtf8(bytes, codeset);
  // A codeset iconv cannot open is an error here, not a null result.
  if (!text) throw std::runtime_error(std::string("Unknown character set ") + codeset);
  return text;
}

std::optional<LocaleTimeFormats> UserTimeFormats() {
  // A locale object of its own leaves the process-wide locale untouched.
  locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return std::nullopt;
  // Both strings are read before freelocale, which releases the storage nl_langinfo_l returned.
  LocaleTimeFormats formats{nl_langinfo_l(D_FMT, locale), nl_langinfo_l(T_FMT, locale)};
  freelocale(locale);
  return formats;
}

}  // namespace vorn::platform

namespace vorn::platform {
namespace {

locale_t Utf8Locale() {
  // Created once and kept for the process; null when the system has no C.UTF-8 locale, and both
  // classifiers then answer false.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

bool IsUnicodeLetter(char32_t c) {
  locale_t loc = Utf8Locale();
  return loc != static_cast<locale_t>(0) && iswalpha_l(static_cast<wint_t>(c), loc);
}

bool IsUnicodeDigit(char32_t c) {
  locale_t loc = Utf8Locale();
  // glibc classifies the other scripts' decimal digits as alphanumeric.
  return loc != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(c), loc);
}

}  // namespace vorn::platform
