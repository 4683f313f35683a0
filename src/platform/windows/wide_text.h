#pragma once

#include <string>
#include <string_view>

namespace vorn::platform {

// UTF-8 <-> UTF-16 for the wide Windows functions. Malformed input becomes
// U+FFFD, as MultiByteToWideChar and WideCharToMultiByte do.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// Bytes in a code page (CP_ACP, 1252, ...) -> UTF-8; false when the system
// does not know the code page.
bool CodePageToUtf8(unsigned code_page, std::string_view bytes, std::string& out);

}  // namespace vorn::platform
