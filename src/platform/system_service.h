#pragma once

#include <functional>
#include <string>

namespace vorn::platform {

// Tells systemd about a state change ("READY=1", "STOPPING=1") when the
// process runs under it (NOTIFY_SOCKET set); otherwise does nothing.
void NotifyServiceManager(const std::string& state);

// Blocks SIGINT and SIGTERM in the calling thread and every thread it starts
// later. Call first thing in main, before any thread exists.
void BlockStopSignals();

// Starts a thread that waits for SIGINT or SIGTERM and calls on_signal with
// the signal number each time one arrives. The thread lives until exit.
void WatchStopSignals(std::function<void(int)> on_signal);

// The executable's file name with its extension, without folder.
std::string ExecutableFileName();

}  // namespace vorn::platform
