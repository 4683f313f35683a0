#include "media/memory_access_adapter.h"

#include <atomic>
#include <map>
#include <mutex>

namespace vorn::media {
namespace {

// Memory URLs name adapters by number, so the live adapters are registered
// by number; an identity is never reused, so a stale URL finds nothing.
struct AdapterRegistry {
  // Recursive, so that a handler may look adapters up while it runs.
  std::recursive_mutex mutex;
  std::map<uint64_t, TMemoryAccessAdapter*> adapters;
  std::atomic<uint64_t> next_id{1};
};

AdapterRegistry& Registry() {
  static AdapterRegistry registry;
  return registry;
}

}  // namespace

TMemoryAccessAdapter::TMemoryAccessAdapter() : id_(Registry().next_id.fetch_add(1)) {
  std::lock_guard lock(Registry().mutex);
  Registry().adapters[id_] = this;
}

TMemoryAccessAdapter::~TMemoryAccessAdapter() {
  std::lock_guard lock(Registry().mutex);
  Registry().adapters.erase(id_);
}

bool TMemoryAccessAdapter::WithAdapter(uint64_t id,
                                       const std::function<void(TMemoryAccessAdapter*)>& call) {
  std::lock_guard lock(Registry().mutex);
  auto it = Registry().adapters.find(id);
  if (it == Registry().adapters.end()) return false;
  call(it->second);
  return true;
}

TMemoryAccessAdapter* TMemoryAccessAdapter::FindById(uint64_t id) {
  std::lock_guard lock(Registry().mutex);
  auto it = Registry().adapters.find(id);
  return it == Registry().adapters.end() ? nullptr : it->second;
}

}  // namespace vorn::media
