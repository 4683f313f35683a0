#pragma once

#include <string>

namespace vorn::platform {

// Creates (when missing) and opens the key `name` ("Software\VORN\...")
// under HKEY_CURRENT_USER with RegCreateKeyExW; *key receives the handle for
// CloseUserRegistryKey. Linux has no registry: *key is null and the call
// succeeds. False when Windows refuses the key.
bool OpenUserRegistryKey(const std::string& name, void** key);
void CloseUserRegistryKey(void* key);

}  // namespace vorn::platform
