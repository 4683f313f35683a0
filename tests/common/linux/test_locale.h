#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace vorn::test_support {

// Compiles glibc locales that the machine lacks into a private folder and
// points LOCPATH there, so tests can run under a real non-UTF-8 or non-"/"
// locale. Returns false when localedef cannot build it: a test failure, since
// scripts/install-deps.sh installs the locales package that it needs.
class TestLocales {
 public:
  static bool Ensure(const std::string& name, const std::string& input,
                     const std::string& charmap) {
    TestLocales& self = Instance();
    if (self.dir_.empty()) return false;
    auto [it, inserted] = self.built_.try_emplace(name, false);
    if (inserted) {
      const std::string command = "localedef -i " + input + " -f " + charmap + " '" + self.dir_ +
                                  "/" + name + "' >/dev/null 2>&1";
      it->second =
          std::system(command.c_str()) == 0 && std::filesystem::exists(self.dir_ + "/" + name);
    }
    if (it->second) setenv("LOCPATH", self.dir_.c_str(), 1);
    return it->second;
  }

 private:
  TestLocales() {
    char pattern[] = "/tmp/vorn_locales_XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
  }
  ~TestLocales() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  static TestLocales& Instance() {
    static TestLocales locales;
    return locales;
  }

  std::string dir_;
  std::map<std::string, bool> built_;
};

}  // namespace vorn::test_support
