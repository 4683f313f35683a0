#include "platform/mailslot_transport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

namespace vorn::platform {
namespace {

constexpr const char* kDefaultDirectory = "/run/mailslot";
// Bounds the messages held in memory: a flood waits in the kernel (and is
// refused there) instead of growing this process without limit.
constexpr size_t kMaxQueued = 256;
// Headroom of the send buffer above the message, for the kernel's own
// bookkeeping of one datagram.
constexpr int kSendBufferHeadroom = 64 * 1024;
constexpr int kDefaultSendBuffer = 212992;
constexpr mode_t kFolderMode = 0770;
constexpr mode_t kSocketMode = 0660;

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'A' && a[i] <= 'Z') ? static_cast<char>(a[i] + 32) : a[i];
    const char y = (b[i] >= 'A' && b[i] <= 'Z') ? static_cast<char>(b[i] + 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool ValidName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool FillAddress(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

unique_fd ConnectTo(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return unique_fd();
  unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return unique_fd();
  }
  return fd;
}

// A socket file whose owner died refuses connections; a live one accepts.
// Anything that is not a socket is never taken for stale.
bool IsStaleSocket(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  if (ConnectTo(path).valid()) return false;
  return errno == ECONNREFUSED;
}

// Holds an exclusive lock on the mailslot folder, so that the test for a
// stale socket file and its replacement are one step against other
// processes claiming the same name.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder)
      : fd_(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.valid()) flock(fd_.get(), LOCK_EX);
  }

 private:
  // Closing the descriptor releases the lock.
  unique_fd fd_;
};

// Creates a missing folder for its owner and group only. The service and
// the managing program share a group instead of the whole machine: under
// systemd the folder is the unit's runtime directory (setgid, mode 2770),
// whose group the sockets created in it inherit.
bool EnsureFolder(const std::string& folder) {
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  const std::filesystem::path path(folder);
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (mkdir(folder.c_str(), kFolderMode) != 0 && errno != EEXIST) return false;
  return std::filesystem::is_directory(folder, ec);
}

unique_fd BindSocket(const std::string& path) {
  sockaddr_un addr;
  if (!FillAddress(path, &addr)) return unique_fd();
  unique_fd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return fd;
  const auto* sa = reinterpret_cast<const sockaddr*>(&addr);
  if (bind(fd.get(), sa, sizeof(addr)) == 0) return fd;
  if (errno == EADDRINUSE && IsStaleSocket(path) && unlink(path.c_str()) == 0 &&
      bind(fd.get(), sa, sizeof(addr)) == 0) {
    return fd;
  }
  return unique_fd();
}

void EnsureSendBuffer(int fd, size_t message_size) {
  if (message_size + kSendBufferHeadroom <= kDefaultSendBuffer) return;
  const int size = static_cast<int>(std::min<size_t>(message_size + kSendBufferHeadroom, 1u << 30));
  // The forced form passes the system's cap when privileged.
  if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof(size)) != 0) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
  }
}

}  // namespace

std::string MailslotDirectory() {
  const char* dir = std::getenv("MAILSLOT_DIR");
  if (dir == nullptr || *dir == '\0') return kDefaultDirectory;
  return dir;
}

std::optional<std::string> MailslotSocketPath(std::string_view mailslot_path) {
  if (mailslot_path.substr(0, 2) != "\\\\") return std::nullopt;
  std::string_view rest = mailslot_path.substr(2);
  const size_t sep = rest.find('\\');
  if (sep == std::string_view::npos || rest.substr(0, sep) != ".") return std::nullopt;
  rest = rest.substr(sep + 1);
  constexpr std::string_view kMailslot = "mailslot\\";
  if (!EqualsIgnoreCase(rest.substr(0, kMailslot.size()), kMailslot)) return std::nullopt;
  const std::string_view name = rest.substr(kMailslot.size());
  if (!ValidName(name)) return std::nullopt;
  std::string path = MailslotDirectory();
  if (path.back() != '/') path += '/';
  path += name;
  sockaddr_un addr;
  if (path.size() >= sizeof(addr.sun_path)) return std::nullopt;
  return path;
}

int OpenMailslotForWrite(std::string_view mailslot_path) {
  const std::optional<std::string> path = MailslotSocketPath(mailslot_path);
  if (!path) return -1;
  // The caller owns the handle until CloseMailslot.
  return ConnectTo(*path).release();
}

bool WriteMailslot(int handle, std::string_view bytes) {
  if (handle < 0) return false;
  EnsureSendBuffer(handle, bytes.size());
  ssize_t n;
  do {
    n = send(handle, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(bytes.size());
}

void CloseMailslot(int handle) { unique_fd owner(handle); }

Result<std::unique_ptr<MailslotTransport>> MailslotTransport::Create(
    std::string_view mailslot_path) {
  const std::optional<std::string> path = MailslotSocketPath(mailslot_path);
  if (!path) {
    return Status::Error("No mailslot transport for this path",
                         std::make_error_code(std::errc::invalid_argument));
  }
  const std::string folder = MailslotDirectory();
  if (!EnsureFolder(folder)) return Status::FromErrno("Cannot create the folder " + folder);
  FolderLock lock(folder);
  unique_fd fd = BindSocket(*path);
  if (!fd.valid()) return Status::FromErrno("Cannot bind " + *path);
  struct stat st;
  if (stat(path->c_str(), &st) != 0) return Status::FromErrno("Cannot stat " + *path);
  // The owner and the folder's group may write to it; nobody else.
  chmod(path->c_str(), kSocketMode);
  return std::unique_ptr<MailslotTransport>(new MailslotTransport(
      std::move(fd), *path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)));
}

MailslotTransport::MailslotTransport(unique_fd fd, std::string socket_path, uint64_t dev,
                                     uint64_t ino)
    : fd_(std::move(fd)), socket_path_(std::move(socket_path)), dev_(dev), ino_(ino) {}

MailslotTransport::~MailslotTransport() {
  {
    FolderLock lock(MailslotDirectory());
    struct stat st;
    if (stat(socket_path_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == dev_ &&
        static_cast<uint64_t>(st.st_ino) == ino_) {
      unlink(socket_path_.c_str());
    }
  }
}

void MailslotTransport::Collect() {
  while (queue_.size() < kMaxQueued) {
    const ssize_t size = recv(fd_.get(), nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::string message(static_cast<size_t>(size), '\0');
    ssize_t n;
    do {
      n = recv(fd_.get(), message.data(), message.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return;
    message.resize(static_cast<size_t>(n));
    queue_.push_back(std::move(message));
  }
}

}  // namespace vorn::platform
