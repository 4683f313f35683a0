#include "common/registry_key.h"

#include <utility>

#include "common/helpers.h"
#include "platform/file_system.h"
#include "platform/registry.h"

namespace vorn {
namespace {

std::string OwnExecutableFileName(const char* argv0) {
  const std::string path = platform::OwnExecutablePath();
  if (!path.empty()) return ExtractFileName(path);
  return argv0 != nullptr ? ExtractFileName(argv0) : std::string();
}

std::string WithoutExtension(const std::string& file_name) {
  const size_t dot = file_name.rfind('.');
  return dot == std::string::npos ? file_name : file_name.substr(0, dot);
}

}  // namespace

std::string RegistryKey::KeyName(const std::string& exe_file_name, const std::string& first_arg) {
  return "Software\\VORN\\" + WithoutExtension(exe_file_name) + first_arg;
}

RegistryKey RegistryKey::OpenForProcess(int argc, const char* const argv[]) {
  const std::string first_arg = argc >= 2 && argv[1] != nullptr ? argv[1] : "";
  return RegistryKey(KeyName(OwnExecutableFileName(argc >= 1 ? argv[0] : nullptr), first_arg));
}

RegistryKey::RegistryKey(std::string name) : name_(std::move(name)) {
  open_ = platform::OpenUserRegistryKey(name_, &key_);
}

RegistryKey::~RegistryKey() { Close(); }

RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : name_(std::move(other.name_)),
      open_(std::exchange(other.open_, false)),
      key_(std::exchange(other.key_, nullptr)) {}

void RegistryKey::Close() {
  platform::CloseUserRegistryKey(std::exchange(key_, nullptr));
  open_ = false;
}

}  // namespace vorn
