/*
 * Supplies the string, path and number helpers shared by the program. Case-insensitive search and
 * replacement look at ASCII letters only. StrToInt and its relatives all parse through ParseInt64,
 * which accepts decimal, "$" hex and "0x" hex; the throwing forms raise EConvertError and the Def
 * forms return a default. The executable path can be overridden under a mutex for tests, and the
 * configuration path is looked for beside the executable first.
 */
#include "common/helpers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>

#include "common/date_time.h"
#include "platform/file_system.h"

namespace vorn {
namespace {

std::mutex& ExePathMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& ExePathOverride() {
  static std::string path;
  return path;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Position of `part` in `s` at or after `from`, ignoring ASCII letter case.
size_t FindIgnoreCase(std::string_view s, std::string_view part, size_t from) {
  // An empty part is never found, which keeps ReplaceAllIgnoreCase from looping on it.
  if (part.empty() || part.size() > s.size()) return std::string_view::npos;
  for (size_t i = from; i + part.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < part.size() && AsciiLower(s[i + k]) == AsciiLower(part[k])) ++k;
    if (k == part.size()) return i;
  }
  return std::string_view::npos;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses the platform's integer syntax. Returns false for anything that is
// not a whole number in the int64 range.
bool ParseInt64(std::string_view text, int64_t& out) {
  // Only spaces and tabs are trimmed, at both ends.
  size_t b = 0, e = text.size();
  while (b < e && IsBlank(text[b])) ++b;
  while (e > b && IsBlank(text[e - 1])) --e;
  std::string_view t = text.substr(b, e - b);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // "$1F" and "0x1F" both read as 31; a sign may come before either prefix.
  if (!t.empty() && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() >= 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  // A sign or a prefix with no digits after it is rejected.
  if (t.empty()) return false;
  // Accumulate as a negative number so that INT64_MIN stays representable.
  const int64_t min = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (char c : t) {
    const int digit = base == 16 ? HexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return false;
    // The check runs before the multiply. For "-9223372036854775808" the last step has value
    // -922337203685477580 and digit 8, which gives exactly INT64_MIN.
    if (value < (min + digit) / base) return false;
    value = value * base - digit;
  }
  if (!negative) {
    // The same digits without "-" would need +9223372036854775808, which does not fit, so the text
    // is rejected.
    if (value == min) return false;
    value = -value;
  }
  out = value;
  return true;
}

[[noreturn]] void ThrowNotAnInteger(const std::string& s) {
  throw EConvertError("'" + s + "' is not a valid integer value");
}

}  // namespace

// Returns the text before the first Sep and removes that text and Sep from S. When Sep is absent
// or empty, S is left as it is and "" is returned.
std::string GetSubStr(std::string& S, const std::string& Sep) {
  if (Sep.empty()) return {};
  const size_t p = S.find(Sep);
  if (p == std::string::npos) return {};
  std::string head = S.substr(0, p);
  S.erase(0, p + Sep.size());
  return head;
}

std::string FixZero(std::string s, int32_t len) {
  // Only pads on the left: ("7", 3) gives "007", and longer text is returned unchanged.
  if (len > 0 && s.size() < static_cast<size_t>(len)) s.insert(0, len - s.size(), '0');
  return s;
}

std::string GetExePath() {
  {
    std::lock_guard<std::mutex> lock(ExePathMutex());
    // The override is read and its result built while the lock is held.
    if (!ExePathOverride().empty()) return IncludeTrailingPathDelimiter(ExePathOverride());
  }
  // ExtractFilePath keeps the trailing delimiter, as the override branch does.
  return ExtractFilePath(platform::OwnExecutablePath());
}

void SetExePathForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(ExePathMutex());
  ExePathOverride() = path;
}

std::string GetWinLocalTempPath() {
  // Windows matches "Temp" in any case; here the usual spellings are tried in
  // turn, and TMPDIR is the name Unix programs set.
  for (const char* name : {"Temp", "TEMP", "TMPDIR"}) {
    // An empty variable is skipped, just like an unset one.
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return IncludeTrailingPathDelimiter(value);
  }
  return platform::DefaultTempFolder();
}

std::string GetTConfigPath() {
  const std::string exe_path = GetExePath();
  const std::string beside = exe_path + "TConfig.ini";
  std::error_code ec;
  // The error_code overload reports failure as "not there", so an unreadable folder leads to the
  // fallback path.
  if (std::filesystem::exists(beside, ec)) return beside;
  // Drop the last two folder levels by taking three fields off the reversed
  // path: the empty one before the trailing separator, the program folder and
  // its parent. At the root the separators run out and the removal stops.
  std::string reversed(exe_path.rbegin(), exe_path.rend());
  const std::string delim(1, platform::kPathDelim);
  for (int i = 0; i < 3; ++i) GetSubStr(reversed, delim);
  // For "/opt/app/bin/" the three removals take "", "bin" and "app", so the result is
  // "/opt/TConfig.ini".
  return std::string(reversed.rbegin(), reversed.rend()) + delim + "TConfig.ini";
}

bool IsValidURL(const std::string& FNetworkURL) {
  if (FNetworkURL.empty()) return false;
  const std::string lower = LowerAscii(FNetworkURL);
  static constexpr std::string_view kSchemes[] = {"http://", "https://", "udp://", "ftp://",
                                                  "rtmp://", "rtsp://",  "rtp://"};
  return std::any_of(std::begin(kSchemes), std::end(kSchemes),
                     [&](std::string_view scheme) { return lower.starts_with(scheme); });
}

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string ReplaceFirstIgnoreCase(const std::string& s, const std::string& from,
                                   const std::string& to) {
  const size_t p = FindIgnoreCase(s, from, 0);
  if (p == std::string::npos) return s;
  return s.substr(0, p) + to + s.substr(p + from.size());
}

std::string ReplaceAllIgnoreCase(const std::string& s, const std::string& from,
                                 const std::string& to) {
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  // Matches are taken left to right without overlap: replacing "aa" in "aaa" changes only the
  // first two letters.
  for (size_t p = FindIgnoreCase(s, from, 0); p != std::string::npos;
       p = FindIgnoreCase(s, from, pos)) {
    out.append(s, pos, p - pos).append(to);
    pos = p + from.size();
  }
  return out.append(s, pos, std::string::npos);
}

std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, pos)) {
    out.append(s, pos, p - pos).append(to);
    pos = p + from.size();
  }
  return out.append(s, pos, std::string::npos);
}

std::string ExtractFilePath(const std::string& path) {
  // Everything up to and including the last delimiter; a name with no delimiter gives "".
  const size_t p = path.find_last_of(platform::kFileNameDelimiters);
  return p == std::string::npos ? std::string() : path.substr(0, p + 1);
}

std::string ExtractFileName(const std::string& path) {
  const size_t p = path.find_last_of(platform::kFileNameDelimiters);
  return p == std::string::npos ? path : path.substr(p + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& s) {
  return (!s.empty() && s.back() == platform::kPathDelim) ? s : s + platform::kPathDelim;
}

int64_t StrToInt64(const std::string& s) {
  int64_t value = 0;
  if (!ParseInt64(s, value)) ThrowNotAnInteger(s);
  return value;
}

int32_t StrToInt(const std::string& s) {
  const int64_t value = StrToInt64(s);
  // Values that parse but do not fit 32 bits throw the same error as text that is not a number.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    ThrowNotAnInteger(s);
  }
  return static_cast<int32_t>(value);
}

int64_t StrToInt64Def(const std::string& s, int64_t def) {
  int64_t value = 0;
  // Never throws: bad text gives def.
  return ParseInt64(s, value) ? value : def;
}

int32_t StrToIntDef(const std::string& s, int32_t def) {
  int64_t value = 0;
  // Values outside the 32-bit range also give def rather than being cut down.
  if (!ParseInt64(s, value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return def;
  }
  return static_cast<int32_t>(value);
}

}  // namespace vorn
