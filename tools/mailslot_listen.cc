// mailslot-listen NAME: owns the local mailslot NAME and prints every message
// it receives as one line "<computer>\t<user>\t<text>", at once. The
// managing program's side of the service's reports, for operators and tests.
// Ends with status 0 on SIGINT or SIGTERM; 1 when the name is invalid or
// owned by another endpoint.

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>

#include "common/log_event.h"
#include "ipc/al_mail_slot.h"
#include "platform/event_log.h"
#include "platform/mailslot_transport.h"
#include "platform/main_loop.h"

namespace {

constexpr int32_t kCheckInterval = 100;

void PrintMessage(const std::string& computer, const std::string& user, const std::string& text) {
  std::printf("%s\t%s\t%s\n", computer.c_str(), user.c_str(), text.c_str());
  std::fflush(stdout);
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "mailslot-listen: %s\n", message.c_str());
  return 1;
}

int Listen(const std::string& name) {
  if (name.size() > vorn::TALMailSlot::kMaxMailBoxLength ||
      !vorn::platform::MailslotSocketPath("\\\\.\\mailslot\\" + name)) {
    return Fail("invalid mailslot name \"" + name + "\" (1 to 8 characters, no \"/\")");
  }
  vorn::platform::MainLoop& loop = vorn::platform::MainLoop::Instance();
  loop.BindToCurrentThread();
  boost::asio::signal_set signals(loop.Context(), SIGINT, SIGTERM);
  signals.async_wait([&loop](const boost::system::error_code& ec, int) {
    if (!ec) loop.Quit();
  });

  vorn::TALMailSlot slot;
  slot.SetMailBox(name);
  slot.SetCheckInterval(kCheckInterval);
  slot.SetOnNewMessage([](vorn::TALMailSlot*, const std::string& computer, const std::string& user,
                          const std::string& text) { PrintMessage(computer, user, text); });
  slot.SetActive(true);
  if (!slot.Active()) {
    return Fail("cannot own the mailslot \"" + name + "\" in " +
                vorn::platform::MailslotDirectory() +
                ": another endpoint owns it, or the folder is not writable");
  }
  loop.Run();
  signals.cancel();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mailslot-listen NAME\n");
    return 1;
  }
  vorn::SetEventSink(&vorn::platform::WriteEvent);
  return Listen(argv[1]);
}
