#pragma once

#include <string>
#include <vector>

namespace vorn {

// The names a channel instance derives from its command line.
struct ChannelNames {
  std::string MySec;        // channel name: the words joined by blanks
  std::string MySRV;        // service name: blanks replaced by "_"
  std::string DisplayName;  // "VORN_" + MySRV
};

// args are the command-line arguments without the program name.
ChannelNames DeriveChannelNames(const std::vector<std::string>& args);

// Empty, or a letter or "_" followed by letters, digits and "_" (letters and
// digits in the Unicode sense; the text is UTF-8).
bool IsValidServiceName(const std::string& name);

}  // namespace vorn
