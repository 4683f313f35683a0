#include "service/libav_path.h"

#include <sys/stat.h>

#include <cstdlib>

#include "common/helpers.h"

namespace vorn {
namespace {
bool DirectoryExists(const std::string& path) {
  struct stat st{};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

std::string GetLibAVPath() {
  const std::string f = GetExePath();
  std::string chosen;
  if (DirectoryExists(f + "LibAV/")) {
    chosen = f + "LibAV/";
  } else if (const char* env = std::getenv("LibAV"); env && DirectoryExists(env)) {
    chosen = env;  // taken as it is: the value must end in a separator
  } else if (const char* win = std::getenv("WINDIR");
             win && DirectoryExists(std::string(win) + "/System32/LIBAV/")) {
    chosen = std::string(win) + "/System32/LIBAV/";
  } else {
    std::string parent = f.substr(0, f.empty() ? 0 : f.size() - 1);
    while (!parent.empty() && parent.back() != '/') parent.pop_back();
    if (!parent.empty() && DirectoryExists(parent + "LibAV/")) {
      chosen = parent + "LibAV/";
    } else {
      chosen = f + "LibAV/";
    }
  }
  return chosen + "Win64/";
}

}  // namespace vorn
