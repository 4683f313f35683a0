/*
 * Gives the computer name ("localhost" on failure) and the user name (empty on failure), as UTF-8.
 */
#include "platform/system_names.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace vorn::platform {

std::string ComputerName() {
  wchar_t buffer[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // On success, size holds the name's length without its terminating zero.
  if (!GetComputerNameW(buffer, &size) || size == 0) return "localhost";
  return WideToUtf8(std::wstring_view(buffer, size));
}

std::string UserName() {
  wchar_t buffer[257];
  DWORD size = 257;
  // The size counts the terminating zero.
  if (!GetUserNameW(buffer, &size) || size <= 1) return {};
  return WideToUtf8(std::wstring_view(buffer, size - 1));
}

}  // namespace vorn::platform
