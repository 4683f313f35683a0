#include "platform/shared_library.h"

#include <dlfcn.h>

namespace vorn::platform {

// The pieces are joined as folder + name, so folder must end with its separator.
std::string LoadSharedLibraries(const std::string& folder, const std::vector<std::string>& names) {
  // The first failure stops the loop, leaving libraries loaded before it open.
  for (const std::string& name : names) {
    if (::dlopen((folder + name).c_str(), RTLD_NOW | RTLD_GLOBAL) == nullptr) {
      const char* why = ::dlerror();
      // dlerror text is appended only when the loader gave some.
      return "Cannot load " + folder + name + (why != nullptr ? std::string(": ") + why : "");
    }
  }
  return {};
}

}  // namespace vorn::platform
