/*
 * Stubs that stand in for the Windows user registry on Linux.
 */
#include "platform/registry.h"

namespace vorn::platform {

bool OpenUserRegistryKey(const std::string& /*name*/, void** key) {
  *key = nullptr;
  return true;
}

void CloseUserRegistryKey(void* /*key*/) {}

}  // namespace vorn::platform
