/*
 * Opens a persistent read-write key under HKEY_CURRENT_USER, creating it if absent, and closes
 * such keys.
 */
#include "platform/registry.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace vorn::platform {

bool OpenUserRegistryKey(const std::string& name, void** key) {
  HKEY opened = nullptr;
  const LONG rc =
      RegCreateKeyExW(HKEY_CURRENT_USER, Utf8ToWide(name).c_str(), 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, &opened, nullptr);
  *key = rc == ERROR_SUCCESS ? opened : nullptr;
  // On failure *key is null, and CloseUserRegistryKey skips a null key, so it may be called either
  // way.
  return rc == ERROR_SUCCESS;
}

void CloseUserRegistryKey(void* key) {
  if (key != nullptr) RegCloseKey(static_cast<HKEY>(key));
}

}  // namespace vorn::platform
