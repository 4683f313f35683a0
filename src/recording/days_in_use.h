#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace vorn {

// The recording folders that readers are using right now. A stream server
// that answers a time-shift or range request from a day's folder takes a
// Hold on that folder for as long as the answer runs; retention leaves a day
// alone while any folder inside it is held, and deletes it in a later pass.
// Safe from any thread.
class DaysInUse {
 public:
  // Keeps one folder marked in use until destroyed (or moved from). An empty
  // Hold marks nothing.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class DaysInUse;
    Hold(DaysInUse* owner, std::string folder);
    void Release();

    DaysInUse* owner_ = nullptr;
    std::string folder_;
  };

  // Marks `folder` (a day's recording folder, as the reading side names it)
  // in use for the life of the result.
  [[nodiscard]] Hold Take(const std::string& folder);

  // Whether `day_folder` or any folder below it is held.
  bool IsHeld(const std::string& day_folder) const;

 private:
  static std::string Normal(const std::string& folder);
  void Release(const std::string& folder);

  mutable std::mutex mutex_;
  // Normalised folder (ending in "/") -> number of holds.
  std::map<std::string, int32_t> held_;  // guarded by mutex_
};

}  // namespace vorn
