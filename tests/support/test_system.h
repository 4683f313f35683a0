#pragma once

// The few system calls the unit tests make for themselves, in one form for
// Linux and Windows.

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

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

// Sets or clears environment variables for one test and puts them back.
class EnvironmentGuard {
 public:
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value == nullptr) {
      UnsetEnv(name);
    } else {
      SetEnv(name, value);
    }
  }
  ~EnvironmentGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        SetEnv(it->first.c_str(), it->second->c_str());
      } else {
        UnsetEnv(it->first.c_str());
      }
    }
  }

 private:
  void Remember(const char* name) {
    const char* old = getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Whether two paths name the same folder. Wine gives no file identities to
// compare, so on Windows the absolute paths are compared, letter case ignored.
inline bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
#ifdef _WIN32
  const auto normal = [](const std::filesystem::path& p) {
    std::string s = std::filesystem::absolute(p).lexically_normal().string();
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
    for (char& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  return normal(a) == normal(b);
#else
  return std::filesystem::equivalent(a, b);
#endif
}

// A path written with "/" in the system's own spelling ("\" on Windows).
inline std::string NativePath(std::string path) {
  std::replace(path.begin(), path.end(), '/', platform::kPathDelim);
  return path;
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

}  // namespace vorn::test_support
