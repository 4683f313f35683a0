#include "ipc/al_mail_slot.h"

#include <cstdio>
#include <utility>

#include "common/log_event.h"
#include "common/text_encoding.h"
#include "ipc/message_lines.h"
#include "platform/mailslot_transport.h"
#include "platform/main_loop.h"
#include "platform/system_names.h"

namespace vorn {
namespace {

constexpr const char* kMailBoxTooLong = "MailBox name cannot be greater than 8 characters long.";

// Length in UTF-16 code units, the unit the 8-character limit counts.
size_t Utf16Length(const std::string& text) {
  size_t units = 0;
  for (const unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    units += (c >= 0xF0) ? 2 : 1;      // four-byte forms need a surrogate pair
  }
  return units;
}

std::string LineOrEmpty(const std::vector<std::string>& lines, size_t index) {
  return index < lines.size() ? lines[index] : std::string();
}

}  // namespace

TALMailSlot::TALMailSlot() : fComputer(platform::ComputerName()), fUserName(platform::UserName()) {}

TALMailSlot::~TALMailSlot() { SetActive(false); }

void TALMailSlot::SendMessage(const std::string& PC, const std::string& MailBox,
                              const std::string& Text) {
  std::lock_guard<std::mutex> lock(send_mutex_);
  InMessage = SplitMessageLines(Text);
  InMessage.insert(InMessage.begin(), {"Message", fUserName, fComputer});
  MailStrings(PC, MailBox);
}

void TALMailSlot::Broadcast(const std::string& MailBox, const std::string& Text) {
  SendMessage("*", MailBox, Text);
}

void TALMailSlot::MailStrings(const std::string& PC, const std::string& MailBox) {
  RemotePath = "\\\\" + PC + "\\mailslot\\" + MailBox;
  RemoteHandle = platform::OpenMailslotForWrite(RemotePath);
  if (RemoteHandle < 0) return;
  platform::WriteMailslot(RemoteHandle, EncodeMessageLines(InMessage));
  platform::CloseMailslot(RemoteHandle);
  RemoteHandle = -1;
}

void TALMailSlot::SetActive(bool Value) {
  if (Value == fActive) return;
  fActive = Value;
  if (fActive) {
    if (!CheckThreadRunning) StartThread();
  } else {
    StopThread();
  }
}

void TALMailSlot::StartThread() {
  LocalPath = "\\\\.\\mailslot\\" + fMailBox;
  auto created = platform::MailslotTransport::Create(LocalPath);
  if (!created.ok()) {
    // The owner sees the mailslot inactive (Active reads false).
    fActive = false;
    return;
  }
  LocalHandle = std::move(created).value();
  CheckThread = std::make_unique<TCheckThread>();
  CheckThread->MailSlot = this;
  CheckThread->SetPriority(fThreadPriority);
  CheckThreadRunning = true;
  CheckThread->Start();
}

void TALMailSlot::StopThread() {
  CheckThreadRunning = false;
  if (!CheckThread) return;
  CheckThread->Terminate();
  if (delivering_) {
    // Called from the handler: the polling thread waits for this very call,
    // so it cannot be waited for here. Once terminated it touches neither
    // the endpoint nor its mailslot again, so the mailslot closes now and
    // the thread is collected on the main loop after the handler returns.
    LocalHandle.reset();
    std::shared_ptr<TCheckThread> thread(std::move(CheckThread));
    platform::MainLoop::Instance().Post([thread] { thread->WaitFor(); });
    return;
  }
  CheckThread->WaitFor();
  LocalHandle.reset();
  CheckThread.reset();
}

void TALMailSlot::QueryMailSlot() {
  MessageSize = 0;
  MessageCount = 0;
  if (LocalHandle) LocalHandle->Query(&MessageSize, &MessageCount);
}

void TALMailSlot::ReadMessage() {
  if (!LocalHandle) return;
  std::string bytes = LocalHandle->Read(MessageSize);
  bytes.resize(bytes.size() / 2 * 2);  // MessageSize / 2 characters
  OutMessage = SplitMessageLines(Utf16LeToUtf8(bytes));
  if (OutMessage.empty() || OutMessage[0] != "Message" || !fNewMessage) return;
  Deliver();
}

void TALMailSlot::Deliver() {
  // A message with no text line carries an empty text.
  const std::string computer = LineOrEmpty(OutMessage, 2);
  const std::string user_name = LineOrEmpty(OutMessage, 1);
  const std::string text = LineOrEmpty(OutMessage, 3);
  // A copy: the handler may replace itself.
  const TNewMessage handler = fNewMessage;
  delivering_ = true;
  struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
  } clear{delivering_};
  handler(this, computer, user_name, text);
}

void TALMailSlot::SetMailBox(const std::string& Value) {
  if (Value == fMailBox) return;
  if (Utf16Length(Value) > kMaxMailBoxLength) {
    std::fprintf(stderr, "%s\n", kMailBoxTooLong);
    LogEvent(kMailBoxTooLong, kEventError);
    return;
  }
  fMailBox = Value;
  if (fActive) {
    SetActive(false);
    SetActive(true);
  }
}

void TALMailSlot::SetThreadPriority(TThreadPriority Value) {
  if (Value == fThreadPriority) return;
  fThreadPriority = Value;
  if (CheckThread) CheckThread->SetPriority(Value);
}

}  // namespace vorn
