/*
 * Reads the host name and effective user's account name, with fallbacks when the system gives
 * none.
 */
#include "platform/system_names.h"

#include <pwd.h>
#include <unistd.h>

namespace vorn::platform {
namespace {

constexpr size_t kNameBuffer = 255;

}  // namespace

std::string ComputerName() {
  // One byte more than passed to gethostname and zero-filled, so a truncated name stays
  // terminated.
  char buffer[kNameBuffer + 1] = {};
  if (gethostname(buffer, kNameBuffer) != 0 || buffer[0] == '\0') return "localhost";
  return buffer;
}

std::string UserName() {
  const uid_t uid = geteuid();
  passwd entry;
  passwd* found = nullptr;
  // A record too large for this buffer makes getpwuid_r fail and the numeric id is returned.
  char buffer[4096];
  if (getpwuid_r(uid, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return std::string(found->pw_name).substr(0, kNameBuffer);
  }
  return std::to_string(uid);
}

}  // namespace vorn::platform
