#include "platform/mailslot_transport.h"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/windows/wide_text.h"

namespace vorn::platform {
namespace {

// Bounds the messages held in memory, as on Linux.
constexpr size_t kMaxQueued = 256;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Kernel handles carry 32 significant bits, so they fit the interface's int.
int ToInt(HANDLE h) { return h == INVALID_HANDLE_VALUE ? -1 : HandleToLong(h); }
HANDLE ToHandle(int handle) { return LongToHandle(handle); }

}  // namespace

// Windows keeps mailslots in the kernel; there is no folder.
std::string MailslotDirectory() { return "\\\\.\\mailslot"; }

// The path itself when it is "\\COMPUTER\mailslot\NAME" with a name Windows
// takes: Windows reaches other computers ("*" is the domain broadcast).
std::optional<std::string> MailslotSocketPath(std::string_view mailslot_path) {
  if (mailslot_path.substr(0, 2) != "\\\\") return std::nullopt;
  std::string_view rest = mailslot_path.substr(2);
  const size_t sep = rest.find('\\');
  if (sep == 0 || sep == std::string_view::npos) return std::nullopt;
  rest = rest.substr(sep + 1);
  constexpr std::string_view kMailslot = "mailslot\\";
  if (!EqualsIgnoreCase(rest.substr(0, kMailslot.size()), kMailslot)) return std::nullopt;
  const std::string_view name = rest.substr(kMailslot.size());
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(mailslot_path);
}

int OpenMailslotForWrite(std::string_view mailslot_path) {
  const std::optional<std::string> path = MailslotSocketPath(mailslot_path);
  if (!path) return -1;
  return ToInt(CreateFileW(Utf8ToWide(*path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool WriteMailslot(int handle, std::string_view bytes) {
  if (handle < 0) return false;
  DWORD written = 0;
  return WriteFile(ToHandle(handle), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                   nullptr) &&
         written == bytes.size();
}

void CloseMailslot(int handle) {
  if (handle >= 0) CloseHandle(ToHandle(handle));
}

Result<std::unique_ptr<MailslotTransport>> MailslotTransport::Create(
    std::string_view mailslot_path) {
  const std::optional<std::string> path = MailslotSocketPath(mailslot_path);
  // Only this computer's mailslots can be owned.
  if (!path || path->substr(0, 4) != "\\\\.\\") {
    return Status::Error("Invalid mailslot path " + std::string(mailslot_path),
                         std::make_error_code(std::errc::invalid_argument));
  }
  // Any size, and reads never wait: Query and Read are polled.
  HANDLE slot = CreateMailslotW(Utf8ToWide(*path).c_str(), 0, 0, nullptr);
  if (slot == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A name another process owns is the Linux build's address_in_use.
    const std::error_code code =
        error == ERROR_ALREADY_EXISTS
            ? std::make_error_code(std::errc::address_in_use)
            : std::error_code(static_cast<int>(error), std::system_category());
    return Status::Error("Cannot create mailslot " + *path, code);
  }
  return std::unique_ptr<MailslotTransport>(new MailslotTransport(slot, *path));
}

MailslotTransport::MailslotTransport(void* handle, std::string socket_path)
    : handle_(handle), socket_path_(std::move(socket_path)) {}

MailslotTransport::~MailslotTransport() { CloseHandle(handle_); }

void MailslotTransport::Collect() {
  while (queue_.size() < kMaxQueued) {
    DWORD next = MAILSLOT_NO_MESSAGE;
    DWORD count = 0;
    if (!GetMailslotInfo(handle_, nullptr, &next, &count, nullptr)) return;
    if (next == MAILSLOT_NO_MESSAGE) return;
    // At least one byte of room, so that an empty message is taken off
    // (a read of zero bytes takes nothing).
    std::string message(std::max<DWORD>(next, 1), '\0');
    DWORD n = 0;
    if (!ReadFile(handle_, message.data(), static_cast<DWORD>(message.size()), &n,
                  nullptr)) {
      // Wine 8 fails the read of an empty message (which it counts as no
      // message, with a size of 0) but takes it off all the same.
      if (next != 0) return;
      n = 0;
    }
    message.resize(n);
    queue_.push_back(std::move(message));
  }
}

}  // namespace vorn::platform
