#include "common/redact.h"

#include <array>

#include "common/helpers.h"

namespace vorn {
namespace {

constexpr std::string_view kHidden = "***";
constexpr std::array<std::string_view, 8> kSecretKeys = {"password", "passwd", "pass",   "pwd",
                                                         "token",    "key",    "secret", "auth"};

bool IsSecretKey(std::string_view key) {
  const std::string lower = LowerAscii(key);
  for (std::string_view k : kSecretKeys) {
    if (lower == k) return true;
  }
  return false;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// A value of the query ends at the next parameter, the fragment, a blank or
// a quote around the URL.
bool EndsQueryValue(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\'' || c == '"' || IsLineBreak(c);
}

// A ":" that ends the URL inside a message ("<url>: Connection refused"),
// rather than belonging to the value.
bool EndsBeforeMessage(const std::string& s, size_t i) {
  return s[i] == ':' && (i + 1 == s.size() || s[i + 1] == ' ' || IsLineBreak(s[i + 1]));
}

// Hides the password of the user-info of the authority that starts at
// `from` (just after "://"). The authority ends where FFmpeg's URL splitting
// ends it, at the first "/", "?" or "#", and at the latest at the end of the
// line; the user-info is everything before its last "@". Returns where the
// scan goes on.
size_t HideUserInfoPassword(std::string& s, size_t from) {
  size_t end = from;
  while (end < s.size() && s[end] != '/' && s[end] != '?' && s[end] != '#' &&
         !IsLineBreak(s[end])) {
    ++end;
  }
  const size_t at = s.rfind('@', end == 0 ? 0 : end - 1);
  if (at == std::string::npos || at < from) return end;
  const size_t colon = s.find(':', from);
  if (colon == std::string::npos || colon >= at || colon + 1 == at) return end;
  s.replace(colon + 1, at - colon - 1, kHidden);
  return colon + 1 + kHidden.size();
}

void HideUserInfoPasswords(std::string& s) {
  size_t pos = 0;
  while ((pos = s.find("://", pos)) != std::string::npos) {
    pos = HideUserInfoPassword(s, pos + 3);
  }
}

// Hides the values of "?key=value" and "&key=value" whose key names a secret.
void HideSecretQueryValues(std::string& s) {
  size_t pos = 0;
  while ((pos = s.find_first_of("?&", pos)) != std::string::npos) {
    const size_t key_begin = pos + 1;
    size_t key_end = key_begin;
    while (key_end < s.size() && s[key_end] != '=' && !EndsQueryValue(s[key_end]) &&
           s[key_end] != '?') {
      ++key_end;
    }
    if (key_end >= s.size() || s[key_end] != '=' ||
        !IsSecretKey(std::string_view(s).substr(key_begin, key_end - key_begin))) {
      pos = key_end;
      continue;
    }
    const size_t value_begin = key_end + 1;
    size_t value_end = value_begin;
    while (value_end < s.size() && !EndsQueryValue(s[value_end]) &&
           !EndsBeforeMessage(s, value_end)) {
      ++value_end;
    }
    if (value_end > value_begin) s.replace(value_begin, value_end - value_begin, kHidden);
    pos = value_begin + (value_end > value_begin ? kHidden.size() : 0);
  }
}

}  // namespace

std::string RedactSecrets(std::string_view text) {
  std::string s(text);
  HideUserInfoPasswords(s);
  HideSecretQueryValues(s);
  return s;
}

}  // namespace vorn
