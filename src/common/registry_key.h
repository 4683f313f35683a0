#pragma once

#include <string>

namespace vorn {

// The per-instance key the program opens at start and closes at exit, under
// HKEY_CURRENT_USER on Windows; nothing is read from it or written to it.
// Linux has no registry: the object stores and reads nothing, and keeps its
// name so that diagnostics can show which instance this is.
class RegistryKey {
 public:
  // "Software\VORN\" + the executable's file name without its extension +
  // the first argument, e.g. "Software\VORN\KorvaneOKAL_TV1" for Korvane.exe
  // started with OKAL_TV1.
  static std::string KeyName(const std::string& exe_file_name, const std::string& first_arg);

  // Opens the key for this process: the running executable's name and
  // argv[1] (nothing when argc < 2).
  static RegistryKey OpenForProcess(int argc, const char* const argv[]);

  explicit RegistryKey(std::string name);
  ~RegistryKey();
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&&) = delete;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  const std::string& Name() const { return name_; }
  bool IsOpen() const { return open_; }
  void Close();

 private:
  std::string name_;
  bool open_ = false;
  void* key_ = nullptr;  // the system's handle, where there is a registry
};

}  // namespace vorn
