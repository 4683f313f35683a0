#pragma once

#include <cstdint>

namespace vorn {

// What a recording output tells the one who frees disk space, and how it
// learns that space was freed. Safe from any thread.
class SpaceKeeper {
 public:
  virtual ~SpaceKeeper() = default;
  // A recording file could not be created or written (the disk may be full):
  // free space soon, off the caller's thread.
  virtual void DiskFull() = 0;
  // Grows each time a pass deleted something: an output whose file could not
  // be created tries again once this has changed.
  virtual uint64_t SpaceFreedCount() const = 0;
};

}  // namespace vorn
