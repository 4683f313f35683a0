/*
 * Converts between UTF-8, UTF-16 and other code pages using two Windows calls each time: the first
 * measures the output and the second fills a buffer of exactly that size.
 */
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <climits>

namespace vorn::platform {
namespace {

// The Windows conversions take int lengths; texts here are far shorter.
int IntSize(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  // Empty input returns early, because the measuring call fails when given a zero length.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), IntSize(text.size()), nullptr, 0);
  // If the measure fails, n is 0 and the result is empty.
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), IntSize(text.size()), out.data(), n);
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), IntSize(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), IntSize(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

bool CodePageToUtf8(unsigned code_page, std::string_view bytes, std::string& out) {
  CPINFO info;
  // The code page is checked first, so an unknown page fails even when the bytes are empty.
  if (!GetCPInfo(code_page, &info)) return false;
  if (bytes.empty()) {
    out.clear();
    return true;
  }
  const int n = MultiByteToWideChar(code_page, 0, bytes.data(), IntSize(bytes.size()), nullptr, 0);
  // Non-empty input that yields no characters counts as a failure.
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), IntSize(bytes.size()), wide.data(), n);
  out = WideToUtf8(wide);
  return true;
}

}  // namespace vorn::platform
