#pragma once

#include <string>

#include "http/connection.h"

namespace vorn {

class TVORN_HttpStreamer;

// Time-shifted playback from StartTime, paced behind the wall clock by the
// distance between StartTime and the request, following the recording as it
// grows until the day changes, the client goes or ForceClose is set. A start
// whose time text is no time of day finds nothing: the beep clip plays.
http::Task<void> StreamTimeShiftImpl(TVORN_HttpStreamer& streamer, http::Connection& AContext,
                                     std::string StartTime, std::string Format_);

}  // namespace vorn
