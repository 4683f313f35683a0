#pragma once

#include <string>
#include <vector>

namespace vorn::platform {

// Loads the shared libraries `names` (file names) from folder, in the order
// given, for the life of the process; a library's own imports resolve from
// the same folder first. Returns what failed ("" when all loaded). Windows:
// LoadLibraryExW with LOAD_WITH_ALTERED_SEARCH_PATH, so that a later import
// of the same DLL name binds the loaded module; Linux: dlopen.
std::string LoadSharedLibraries(const std::string& folder, const std::vector<std::string>& names);

}  // namespace vorn::platform
