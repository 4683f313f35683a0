/*
 * Counts holds per normalised folder in a map under one mutex. Take adds one and returns a
 * move-only Hold that gives it back when destroyed or reassigned, and IsHeld looks for any held
 * key under a folder.
 */
#include "recording/days_in_use.h"

#include <filesystem>
#include <utility>

#include "platform/file_system.h"

namespace vorn {

DaysInUse::Hold::Hold(DaysInUse* owner, std::string folder)
    : owner_(owner), folder_(std::move(folder)) {}

DaysInUse::Hold::Hold(Hold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), folder_(std::move(other.folder_)) {}

DaysInUse::Hold& DaysInUse::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // The hold this object had is given back before it takes over other's.
    Release();
    owner_ = std::exchange(other.owner_, nullptr);
    folder_ = std::move(other.folder_);
  }
  return *this;
}

DaysInUse::Hold::~Hold() { Release(); }

void DaysInUse::Hold::Release() {
  if (owner_ != nullptr) owner_->Release(folder_);
  owner_ = nullptr;
}

std::string DaysInUse::Normal(const std::string& folder) {
  std::string s = std::filesystem::path(folder).lexically_normal().string();
  // The trailing separator keeps prefix tests to whole names: "/rec/day1/" is not a prefix of
  // "/rec/day10/".
  if (s.empty() || s.back() != platform::kPathDelim) s += platform::kPathDelim;
  return s;
}

DaysInUse::Hold DaysInUse::Take(const std::string& folder) {
  std::string key = Normal(folder);
  {
    std::lock_guard lock(mutex_);
    ++held_[key];
  }
  return Hold(this, std::move(key));
}

void DaysInUse::Release(const std::string& folder) {
  std::lock_guard lock(mutex_);
  const auto it = held_.find(folder);
  if (it != held_.end() && --it->second <= 0) held_.erase(it);
}

bool DaysInUse::IsHeld(const std::string& day_folder) const {
  const std::string prefix = Normal(day_folder);
  std::lock_guard lock(mutex_);
  const auto it = held_.lower_bound(prefix);
  // Keys that share the prefix sort together from lower_bound on, so checking that first key is
  // enough.
  return it != held_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace vorn
