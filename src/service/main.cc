// vorn-recorder: records one IP television channel and serves it over HTTP.
//   vorn-recorder CHANNEL [WORD...]   service mode (under systemd)
//   vorn-recorder -DEBUG [WORD...]    debug mode, in the foreground
#include <clocale>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "common/format_settings.h"
#include "common/helpers.h"
#include "common/log_event.h"
#include "common/redact.h"
#include "common/registry_key.h"
#include "media/library_check.h"
#include "platform/event_log.h"
#include "platform/main_loop.h"
#include "platform/system_service.h"
#include "service/ip_recorder.h"
#include "service/libav_path.h"
#include "service/service_host.h"

namespace {

constexpr const char* kUsage =
    "vorn-recorder: records one IP television channel and serves it over HTTP.\n"
    "\n"
    "  vorn-recorder CHANNEL [WORD...]   run the channel as a service (under systemd)\n"
    "  vorn-recorder -DEBUG [WORD...]    run in the foreground (channel OKAL_TV1 [WORD...])\n"
    "  vorn-recorder --help | --version\n"
    "\n"
    "The channel's settings are Services/<CHANNEL>.ini in the program folder, beside\n"
    "TConfig.ini; see the README for every key.\n";

// Module start-up: the library folder, the number and date formats.
void StartModules() {
  // Dates follow the locale's separators; numbers always use "." and ",",
  // which the C numeric locale gives.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_TIME, "");
  vorn::LoadFormatSettingsFromLocale();
  // The libraries' own messages quote URLs (a key file, a segment): they
  // reach stderr, and so the journal, without the URLs' secrets.
  vorn::media::SetLibraryLogFilter(&vorn::RedactSecrets);
}

// Creates the channel's recorder and runs it under the host of its mode;
// returns the exit code once the recorder has stopped and is gone.
int RunChannel(const std::vector<std::string>& args, bool debug, vorn::platform::MainLoop& loop) {
  vorn::TIPRecorder recorder(args, loop);
  vorn::IPRecorder = &recorder;
  try {
    recorder.ServiceCreate();
  } catch (const std::exception& e) {
    // Creation stopped: the error goes to the event log and the process ends
    // with a failure, so that the service manager sees it and no encoding
    // starts.
    vorn::LogEvent(e.what(), vorn::kEventError);
    vorn::ProcessExitCode() = 1;
    return debug ? 1 : vorn::EndFailedStart(recorder);
  }
  if (recorder.AbnormalStopRequested()) {
    // A port or the libraries failed: the reasons are logged; end now so
    // that the service manager sees the failure instead of a half-working
    // channel.
    return debug ? 1 : vorn::EndFailedStart(recorder);
  }

  if (debug) {
    vorn::TDebugServiceApplication app(recorder);
    return app.Run();
  }
  return vorn::RunServiceMode(recorder);
}

}  // namespace

int main(int argc, char* argv[]) {
  // Before any thread exists, so that only the watcher receives the stop
  // signals.
  // "--help" and "--version" would fail the service naming rule as channel
  // names, so they cannot collide with a real channel.
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("vorn-recorder %s\n", VORN_VERSION);
    return 0;
  }
  vorn::SetEventSink(&vorn::platform::WriteEvent);
  vorn::platform::BlockStopSignals();
  StartModules();
  vorn::RegistryKey key = vorn::RegistryKey::OpenForProcess(argc, argv);

  std::vector<std::string> args(argv + 1, argv + argc);
  const bool debug = !args.empty() && args[0] == "-DEBUG";
  if (debug) vorn::platform::SetEventEchoToStderr(true);

  vorn::platform::MainLoop& loop = vorn::platform::MainLoop::Instance();
  loop.BindToCurrentThread();
  // The orderly end, also after a failed creation: the recorder stops its
  // components and joins their threads, the host has joined its own; then
  // the main loop runs what ended threads handed over (a mailslot thread to
  // join). The loop itself goes after main returns.
  const int code = RunChannel(args, debug, loop);
  loop.PollOnce();
  return code;
}
