#pragma once

// The few system calls the unit tests make for themselves, in one form for
// Linux and Windows.

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace vorn::test_support {

inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");  // an empty value removes the variable there
#else
  unsetenv(name);
#endif
}

// A new, empty folder in the system's temporary folder whose name starts
// with prefix; "" when none could be made.
inline std::string MakeTempFolder(const std::string& prefix) {
#ifdef _WIN32
  std::random_device random;
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path dir = base / (prefix + std::to_string(random()));
    if (std::filesystem::create_directory(dir, ec)) return dir.string();
  }
  return {};
#else
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
#endif
}

// Whether file modes can keep this process from reading a file (not so for
// root on Linux, nor on Windows, where modes only mark files read-only).
inline bool ModesRestrictReading() {
#ifdef _WIN32
  return false;
#else
  return geteuid() != 0;
#endif
}

}  // namespace vorn::test_support
