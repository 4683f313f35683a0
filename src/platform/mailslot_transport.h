#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "base/unique_fd.h"

namespace vorn::platform {

// Windows: real mailslots (CreateMailslotW, CreateFileW), any computer and
// "*" included; the "socket path" is the mailslot path itself.
//
// Linux: mailslots on Unix datagram sockets. The mailslot "\\.\mailslot\NAME" is the
// socket file NAME in the folder named by MAILSLOT_DIR (default
// /run/mailslot). Only the local computer "." has a transport; other
// computer names and "*" map to nothing, so sends to them go nowhere.

// The folder of the socket files: MAILSLOT_DIR when set and not empty, else
// /run/mailslot. Read on every call, so a test can point it elsewhere.
std::string MailslotDirectory();

// The socket file of a mailslot path "\\COMPUTER\mailslot\NAME" ("mailslot"
// in any letter case), or nothing when the path has no transport here: a
// computer other than ".", a malformed path, or a NAME that cannot be a file
// name ("", ".", "..", or one holding "/" or NUL).
std::optional<std::string> MailslotSocketPath(std::string_view mailslot_path);

// Writing to a mailslot: open, one write, close. An invalid handle is -1.
// Opening fails when the path has no transport or nobody owns the mailslot.
int OpenMailslotForWrite(std::string_view mailslot_path);
// One datagram of the whole message. Never blocks: a message the receiving
// end cannot take now (its queue is full, or it is too large) is lost, as a
// failed mailslot write is. Returns whether the message left.
bool WriteMailslot(int handle, std::string_view bytes);
void CloseMailslot(int handle);

// The server end of a mailslot owned by this process: a bound datagram
// socket. Waiting messages are taken off the socket into a queue of its own
// when queried, which gives an exact count (a datagram socket tells only the
// size of its next message) and frees the socket's short kernel queue so
// that senders are not refused while this end is slow.
class MailslotTransport {
 public:
  // Binds the socket file of mailslot_path, creating the folder on demand.
  // Fails when the path is invalid or another live endpoint owns the name
  // (address_in_use). A socket file left by a process that died (nobody
  // answers on it) is replaced.
  static Result<std::unique_ptr<MailslotTransport>> Create(std::string_view mailslot_path);
  ~MailslotTransport();
  MailslotTransport(const MailslotTransport&) = delete;
  MailslotTransport& operator=(const MailslotTransport&) = delete;

  // Size in bytes of the next waiting message and the number of waiting
  // messages (both 0 when none waits). Does not block.
  bool Query(uint32_t* next_size, uint32_t* count);
  // Takes the next waiting message, cut to at most max_bytes; "" when none.
  std::string Read(uint32_t max_bytes);

  const std::string& SocketPath() const { return socket_path_; }

 private:
#ifdef _WIN32
  MailslotTransport(void* handle, std::string socket_path);
#else
  MailslotTransport(unique_fd fd, std::string socket_path, uint64_t dev, uint64_t ino);
#endif
  // Moves datagrams waiting on the socket into queue_, up to a bound.
  void Collect();

#ifdef _WIN32
  void* handle_;  // the mailslot's server handle
  std::string socket_path_;
#else
  unique_fd fd_;
  std::string socket_path_;
  // Identity of the socket file this end created, so that closing never
  // removes a file that a later owner put there.
  uint64_t dev_;
  uint64_t ino_;
#endif
  std::deque<std::string> queue_;
};

}  // namespace vorn::platform
