#include "platform/shared_library.h"

#include <windows.h>

#include <system_error>

#include "platform/windows/wide_text.h"

namespace vorn::platform {

std::string LoadSharedLibraries(const std::string& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = folder + name;
    // With a full path, the DLL's own imports are searched in its folder
    // first. The module stays loaded: its name now binds to it.
    if (LoadLibraryExW(Utf8ToWide(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH) ==
        nullptr) {
      const DWORD error = GetLastError();
      return "Cannot load " + path + ": " +
             std::error_code(static_cast<int>(error), std::system_category()).message();
    }
  }
  return {};
}

}  // namespace vorn::platform
