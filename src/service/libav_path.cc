/*
 * Checks candidate LibAV folders in order and returns the first that exists, with Win64 and a
 * separator appended. If no candidate exists, the folder beside the executable is returned anyway.
 */
#include "service/libav_path.h"

#include <cstdlib>

#include "common/helpers.h"
#include "platform/file_system.h"

namespace vorn {

std::string GetLibAVPath() {
  const std::string f = GetExePath();
  const std::string delim(1, platform::kPathDelim);
  const std::string libav = "LibAV" + delim;
  std::string chosen;
  if (platform::IsFolder(f + libav)) {
    chosen = f + libav;
  } else if (const char* env = std::getenv("LibAV"); env && platform::IsFolder(env)) {
    chosen = env;  // taken as it is: the value must end in a separator
  } else if (const char* win = std::getenv("WINDIR");
             win &&
             platform::IsFolder(std::string(win) + delim + "System32" + delim + "LIBAV" + delim)) {
    chosen = std::string(win) + delim + "System32" + delim + "LIBAV" + delim;
  } else {
    // Drops f's last character and then trims back to the previous separator, so "/opt/vorn/"
    // becomes "/opt/vorn" and then "/opt/", the parent folder.
    std::string parent = f.substr(0, f.empty() ? 0 : f.size() - 1);
    while (!parent.empty() && parent.back() != platform::kPathDelim) parent.pop_back();
    if (!parent.empty() && platform::IsFolder(parent + libav)) {
      chosen = parent + libav;
    } else {
      chosen = f + libav;
    }
  }
  return chosen + "Win64" + delim;
}

}  // namespace vorn
