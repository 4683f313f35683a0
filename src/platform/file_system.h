#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace vorn::platform {

// The path separator of the system: "/" on Linux, "\" on Windows.
#ifdef _WIN32
inline constexpr char kPathDelim = '\\';
// Characters after which a file name starts: Windows also takes "/" and the
// drive's ":".
inline constexpr std::string_view kFileNameDelimiters = "\\/:";
#else
inline constexpr char kPathDelim = '/';
inline constexpr std::string_view kFileNameDelimiters = "/";
#endif

// Full path of the running executable, "" when the system cannot tell.
std::string OwnExecutablePath();

// The temporary folder when no "Temp" variable names one, with a trailing
// separator: "/tmp/" on Linux, GetTempPathW's folder on Windows.
std::string DefaultTempFolder();

// Appends the whole file to bytes. The error is
// std::errc::no_such_file_or_directory (or not_a_directory) when the file is
// not there; readers and writers of the file may have it open meanwhile.
std::error_code ReadWholeFile(const std::string& path, std::string& bytes);

// Opens a file for reading and returns its descriptor (for read, lseek,
// fstat and close), or -1 with errno set. The descriptor is not passed on to
// child processes; on Windows it reads bytes untranslated, and the path is
// UTF-8.
int OpenForReading(const std::string& path);

// The local wall-clock time as milliseconds since 1970-01-01 00:00 local time
// (the time zone's offset added to the UTC count).
int64_t LocalWallClockMs();

}  // namespace vorn::platform
