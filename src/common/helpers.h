#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// Takes the leading field off S: returns the text before the first Sep
// (case-sensitive) and removes it and the separator from S. When Sep is not
// found (or is empty) returns "" and leaves S unchanged.
std::string GetSubStr(std::string& S, const std::string& Sep);

// Left-pads s with "0" to len characters; never cuts.
std::string FixZero(std::string s, int32_t len);

// The executable's folder with a trailing "/".
std::string GetExePath();
// Overrides GetExePath (tests build program folders elsewhere). Empty = real.
void SetExePathForTesting(const std::string& path);

// "Temp", then "TEMP", then "TMPDIR", with a trailing "/"; "/tmp/" when none
// is set.
std::string GetWinLocalTempPath();

// "TConfig.ini" next to the executable if it exists, otherwise in the folder
// two levels above the program folder (whether or not it exists there).
std::string GetTConfigPath();

// Whether the input is a network URL by its scheme (http, https, udp, ftp,
// rtmp, rtsp, rtp; letter case ignored, only at the start).
bool IsValidURL(const std::string& FNetworkURL);

// --- Text helpers shared by the templates, paths and parsers -------------

// ASCII lower case.
std::string LowerAscii(std::string_view s);
// Replaces the first occurrence of `from` (ASCII letter case ignored).
std::string ReplaceFirstIgnoreCase(const std::string& s, const std::string& from,
                                   const std::string& to);
// Replaces every occurrence of `from` (ASCII letter case ignored), scanning
// left to right through the original text.
std::string ReplaceAllIgnoreCase(const std::string& s, const std::string& from,
                                 const std::string& to);
// Replaces every occurrence (case-sensitive).
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to);
// Case-sensitive substring test.
inline bool Contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}
// Text up to and including the last separator (the folder of a path), or "".
// The separator is the system's (platform::kPathDelim); Windows also ends a
// folder at "/" and at a drive's ":".
std::string ExtractFilePath(const std::string& path);
// Text after the last separator.
std::string ExtractFileName(const std::string& path);
// Appends the system's separator unless s already ends in one.
std::string IncludeTrailingPathDelimiter(const std::string& s);

// Integer conversion as the platform's StrToInt: optional blanks around,
// optional sign, decimal digits (or a "$"/"0x" hex form); anything else throws
// EConvertError ("'<text>' is not a valid integer value").
int64_t StrToInt64(const std::string& s);
int32_t StrToInt(const std::string& s);
// Same rules, returning `def` instead of throwing (also for a value outside
// the result's range).
int64_t StrToInt64Def(const std::string& s, int64_t def);
int32_t StrToIntDef(const std::string& s, int32_t def);

}  // namespace vorn
