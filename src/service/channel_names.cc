/*
 * Turns a channel's command-line words into its channel, service and display names, and checks a
 * service name as a Unicode identifier. The service name is the channel name with blanks turned
 * into "_". Validation first decodes the UTF-8 text into code points, so a malformed sequence
 * fails the check.
 */
#include "service/channel_names.h"

#include <algorithm>

#include "platform/text_charset.h"

namespace vorn {
namespace {

constexpr const char* kDebugSwitch = "-DEBUG";
constexpr const char* kDebugChannel = "OKAL_TV1";

// Decodes UTF-8 into code points; false on a malformed sequence.
bool DecodeUtf8(const std::string& s, std::u32string& out) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4. A
    // stray continuation byte, or a byte of 0xF8 and up, gives 0.
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return true;
}

bool IsLetter(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  return platform::IsUnicodeLetter(c);
}

bool IsDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return platform::IsUnicodeDigit(c);
}

}  // namespace

ChannelNames DeriveChannelNames(const std::vector<std::string>& args) {
  ChannelNames n;
  if (!args.empty()) n.MySec = args[0];
  if (n.MySec == kDebugSwitch) n.MySec = kDebugChannel;
  // Only args[1] to args[4] are added, and empty ones are skipped: {"News", "", "HD"} gives "News
  // HD", "News_HD" and "VORN_News_HD".
  for (size_t i = 1; i < args.size() && i < 5; ++i) {
    if (!args[i].empty()) n.MySec += " " + args[i];
  }
  n.MySRV = n.MySec;
  std::replace(n.MySRV.begin(), n.MySRV.end(), ' ', '_');
  n.DisplayName = "VORN_" + n.MySRV;
  return n;
}

bool IsValidServiceName(const std::string& name) {
  if (name.empty()) return true;
  std::u32string cps;
  if (!DecodeUtf8(name, cps)) return false;
  // cps is not empty here, because the name is not empty and decoding succeeded.
  if (!(cps[0] == U'_' || IsLetter(cps[0]))) return false;
  return std::all_of(cps.begin() + 1, cps.end(),
                     [](char32_t c) { return c == U'_' || IsLetter(c) || IsDigit(c); });
}

}  // namespace vorn
