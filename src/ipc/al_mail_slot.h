#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ipc/check_thread.h"

// <windows.h> makes SendMessage a macro (SendMessageA/W); the mailslot's
// operation keeps its own name wherever this header comes last.
#ifdef SendMessage
#undef SendMessage
#endif

namespace vorn {

namespace platform {
class MailslotTransport;
}

// A mailslot endpoint: sends short text messages to a named mailslot on a
// computer and, while Active, owns a mailslot of its own whose messages a
// polling thread hands to OnNewMessage on the main thread.
//
// A message is one write of UTF-16LE text (no byte-order mark, no NUL) whose
// lines all end in CR LF: "Message", the sender's user name, the sender's
// computer name, then the lines of the text.
//
// Sending may run on any thread (sends are serialized here); the properties
// and Active belong to the main thread. A handler may switch Active or
// rename the mailbox, but must not destroy the endpoint that calls it.
class TALMailSlot {
 public:
  using TNewMessage = std::function<void(TALMailSlot* Sender, const std::string& Computer,
                                         const std::string& UserName, const std::string& Text)>;

  static constexpr size_t kMaxMailBoxLength = 8;

  TALMailSlot();
  // Switches receiving off first.
  ~TALMailSlot();
  TALMailSlot(const TALMailSlot&) = delete;
  TALMailSlot& operator=(const TALMailSlot&) = delete;

  // Sends Text to the mailslot MailBox on computer PC ("." is this machine).
  // When nobody owns that mailslot the message is dropped without a word.
  void SendMessage(const std::string& PC, const std::string& MailBox, const std::string& Text);
  // SendMessage to every computer of the domain ("*").
  void Broadcast(const std::string& MailBox, const std::string& Text);

  // Reads and delivers one waiting message; the polling thread calls it on
  // the main thread.
  void ReadMessage();

  const std::string& MailBox() const { return fMailBox; }
  // At most 8 characters; a longer name is refused with a warning and the
  // old one kept. While Active, the own mailslot is made afresh.
  void SetMailBox(const std::string& Value);

  bool Active() const { return fActive; }
  // Switching on stays off (without a word) when the own mailslot cannot be
  // created, for instance because another endpoint owns the name.
  void SetActive(bool Value);

  // Milliseconds between checks of the own mailslot.
  int32_t CheckInterval() const { return fCheckInterval; }
  void SetCheckInterval(int32_t Value) { fCheckInterval = Value; }

  TThreadPriority ThreadPriority() const { return fThreadPriority; }
  void SetThreadPriority(TThreadPriority Value);

  const TNewMessage& OnNewMessage() const { return fNewMessage; }
  void SetOnNewMessage(TNewMessage Value) { fNewMessage = std::move(Value); }

  const std::string& Computer() const { return fComputer; }
  const std::string& UserName() const { return fUserName; }

 private:
  friend class TCheckThread;

  void MailStrings(const std::string& PC, const std::string& MailBox);
  void StartThread();
  void StopThread();
  // Size and count of the waiting messages into MessageSize and
  // MessageCount (polling thread).
  void QueryMailSlot();
  void Deliver();

  std::string fMailBox = "MailBox";
  bool fActive = false;
  std::unique_ptr<TCheckThread> CheckThread;
  std::unique_ptr<platform::MailslotTransport> LocalHandle;
  int RemoteHandle = -1;
  std::string LocalPath;
  std::string RemotePath;
  std::atomic<int32_t> fCheckInterval{1000};
  uint32_t MessageSize = 0;
  uint32_t MessageCount = 0;
  std::vector<std::string> InMessage;
  std::vector<std::string> OutMessage;
  std::string fComputer;
  std::string fUserName;
  TNewMessage fNewMessage;
  bool CheckThreadRunning = false;
  TThreadPriority fThreadPriority = TThreadPriority::tpNormal;

  // Serializes sends, which share InMessage and RemoteHandle.
  std::mutex send_mutex_;
  // A handler is running: a stop cannot wait for the polling thread, which
  // waits for the handler.
  bool delivering_ = false;
};

}  // namespace vorn
