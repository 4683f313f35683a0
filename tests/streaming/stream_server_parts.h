#pragma once

#include "http/io_pool.h"
#include "platform/main_loop.h"
#include "recording/days_in_use.h"
#include "recording/index_search_cache.h"
#include "streaming/http_streamer.h"

namespace vorn::testing {

// What a stream server's owner keeps for it: the I/O pool, the days in use
// and the index cache, given with the process's main loop. Declared before
// the servers that use it, so that it outlives them.
struct StreamServerParts {
  http::IoPool io;
  DaysInUse days_in_use;
  IndexSearchCache index_cache;

  StreamServerShared Shared() {
    return {io, platform::MainLoop::Instance(), days_in_use, index_cache};
  }
};

}  // namespace vorn::testing
