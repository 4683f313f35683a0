/*
 * Checks the Linux mailslot transport, which maps local mailslot paths onto Unix socket files in
 * the folder MAILSLOT_DIR names. The fixture points that variable at a per-test folder.
 * MailslotTransport::Create binds the receiving end, whose Query and Read hand out queued messages
 * one at a time. OpenMailslotForWrite, WriteMailslot and CloseMailslot send from the other side.
 * The tests cover path mapping, folder and socket modes, message boundaries, one owner per name,
 * sockets left by dead owners and cleanup on close.
 */
#include "platform/mailslot_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace vorn::platform {
namespace {

namespace fs = std::filesystem;

// Points MAILSLOT_DIR at a fresh folder (that does not exist yet, so that
// creation on demand is exercised) for each test.
class MailslotTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorn_mailslot_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/slots";
    setenv("MAILSLOT_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MAILSLOT_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Builds the local mailslot path that Create and OpenMailslotForWrite take: two backslashes, a
  // dot, then mailslot and the name, each after a backslash.
  static std::string Slot(const std::string& name) { return "\\\\.\\mailslot\\" + name; }

  // Opens, writes one message and closes. A negative handle means the name has no owner, and the
  // result tells whether the write succeeded.
  static bool Send(const std::string& name, const std::string& bytes) {
    const int handle = OpenMailslotForWrite(Slot(name));
    if (handle < 0) return false;
    const bool sent = WriteMailslot(handle, bytes);
    CloseMailslot(handle);
    return sent;
  }

  // A socket file whose owner is gone, as a process killed without cleanup
  // leaves behind.
  void LeaveStaleSocket(const std::string& name) {
    fs::create_directories(dir_);
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = dir_ + "/" + name;
    // Copying at most size - 1 bytes keeps the zeroed last byte as the terminator.
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Closing without unlinking leaves the socket file in place with nothing bound to it.
    close(fd);
    ASSERT_TRUE(fs::exists(path));
  }

  std::string root_;
  std::string dir_;
};

// The created endpoint, or null when creation failed.
std::unique_ptr<MailslotTransport> Owned(Result<std::unique_ptr<MailslotTransport>> created) {
  // Moving the Result out lets value() hand over the unique_ptr it holds.
  return created.ok() ? std::move(created).value() : nullptr;
}

TEST_F(MailslotTransportTest, MapsMailslotPathsToSocketFiles) {
  struct Case {
    const char* mailslot_path;
    const char* socket_file;  // under MAILSLOT_DIR; null: no transport
  };
  // Only a local path with a dot host gives a socket path, and the mailslot part matches in either
  // letter case. The name is kept as is, backslashes included. Remote or broadcast hosts, an empty
  // name, "." or "..", a slash, a device other than mailslot and a single leading backslash all
  // give none.
  const Case cases[] = {
      {"\\\\.\\mailslot\\Quorvane", "Quorvane"},
      {"\\\\.\\MAILSLOT\\MailBox", "MailBox"},
      {"\\\\.\\mailslot\\a\\b", "a\\b"},
      {"\\\\*\\mailslot\\Quorvane", nullptr},
      {"\\\\PC7\\mailslot\\Quorvane", nullptr},
      {"\\\\.\\mailslot\\", nullptr},
      {"\\\\.\\mailslot\\..", nullptr},
      {"\\\\.\\mailslot\\.", nullptr},
      {"\\\\.\\mailslot\\a/b", nullptr},
      {"\\\\.\\pipe\\Quorvane", nullptr},
      {"\\.\\mailslot\\Quorvane", nullptr},
      {"\\\\.", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mailslot_path);
    const std::optional<std::string> path = MailslotSocketPath(c.mailslot_path);
    if (c.socket_file == nullptr) {
      EXPECT_FALSE(path.has_value());
    } else {
      ASSERT_TRUE(path.has_value());
      EXPECT_EQ(*path, dir_ + "/" + c.socket_file);
    }
  }
  // A name with an embedded NUL is refused, and so is a 200-byte name, which alone exceeds the
  // 108-byte sun_path of a Linux Unix socket address.
  EXPECT_FALSE(MailslotSocketPath(Slot(std::string("a\0b", 3))).has_value());
  EXPECT_FALSE(MailslotSocketPath(Slot(std::string(200, 'x'))).has_value());
}

TEST_F(MailslotTransportTest, FolderComesFromTheEnvironmentWithADefault) {
  EXPECT_EQ(MailslotDirectory(), dir_);
  // A trailing slash on the folder is dropped, so the path holds a single separator.
  setenv("MAILSLOT_DIR", (dir_ + "/").c_str(), 1);
  EXPECT_EQ(*MailslotSocketPath(Slot("X")), dir_ + "/X");
  // An empty value counts as unset: both fall back to /run/mailslot.
  setenv("MAILSLOT_DIR", "", 1);
  EXPECT_EQ(MailslotDirectory(), "/run/mailslot");
  unsetenv("MAILSLOT_DIR");
  EXPECT_EQ(MailslotDirectory(), "/run/mailslot");
}

TEST_F(MailslotTransportTest, CreatesFolderAndRemovesItsSocketOnClose) {
  auto slot = Owned(MailslotTransport::Create(Slot("Rx")));
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->SocketPath(), dir_ + "/Rx");
  struct stat st;
  // lstat examines the entry itself rather than anything it might link to.
  ASSERT_EQ(lstat((dir_ + "/Rx").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Destroying the transport removes its socket file.
  slot.reset();
  EXPECT_FALSE(fs::exists(dir_ + "/Rx"));
}

// Only the owner and the group reach the mailslots: a created folder is
// never open to every account, a socket is writable by owner and group, and
// a folder that exists (the unit's setgid runtime directory) keeps its mode.
TEST_F(MailslotTransportTest, FolderAndSocketAreForOwnerAndGroupOnly) {
  struct Case {
    mode_t umask_value;
    bool folder_exists;
    mode_t folder_mode;  // expected (or given, when it exists)
  };
  // A created folder matches 0770 less the umask: 0 keeps 0770, while 022 and 027 both give 0750,
  // so other accounts never get bits even where the umask allows them. A folder that already
  // exists at 02770 keeps that mode, setgid bit included.
  const Case cases[] = {
      {0, false, 0770},
      {022, false, 0750},
      {0027, false, 0750},
      {0, true, 02770},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "umask " << std::oct << c.umask_value << " exists " << c.folder_exists);
    fs::remove_all(dir_);
    if (c.folder_exists) {
      ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
      // chmod sets the mode exactly, setgid included, which mkdir's umask-filtered mode does not.
      ASSERT_EQ(chmod(dir_.c_str(), c.folder_mode), 0);
    }
    const mode_t saved = umask(c.umask_value);
    auto slot = Owned(MailslotTransport::Create(Slot("Rx")));
    umask(saved);
    ASSERT_NE(slot, nullptr);
    struct stat st;
    ASSERT_EQ(stat(dir_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.folder_mode);
    ASSERT_EQ(lstat(slot->SocketPath().c_str(), &st), 0);
    // The socket is 0660 in every case, whatever the umask.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
}

TEST_F(MailslotTransportTest, QueuesMessagesWithExactSizeAndCount) {
  auto slot = Owned(MailslotTransport::Create(Slot("Rx")));
  ASSERT_NE(slot, nullptr);
  // Both start at 99, so the checks prove Query wrote zeros for an empty queue.
  uint32_t size = 99;
  uint32_t count = 99;
  ASSERT_TRUE(slot->Query(&size, &count));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(count, 0u);

  // The empty message and the one of 100000 bytes must each still count as one message of exactly
  // its size.
  const std::string messages[] = {"first", "", std::string(100000, 'z'), "last"};
  for (const std::string& m : messages) ASSERT_TRUE(Send("Rx", m)) << m.size();
  for (size_t i = 0; i < std::size(messages); ++i) {
    ASSERT_TRUE(slot->Query(&size, &count));
    // count is the number still queued and drops by one per Read; size is the length of the
    // message at the head.
    EXPECT_EQ(count, std::size(messages) - i);
    EXPECT_EQ(size, messages[i].size());
    EXPECT_EQ(slot->Read(size), messages[i]);
  }
  ASSERT_TRUE(slot->Query(&size, &count));
  EXPECT_EQ(count, 0u);
  // Read on an empty queue gives an empty string.
  EXPECT_EQ(slot->Read(100), "");
}

TEST_F(MailslotTransportTest, ReadCutsToTheGivenSizeAndConsumesTheMessage) {
  auto slot = Owned(MailslotTransport::Create(Slot("Rx")));
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(Send("Rx", "abcdef"));
  ASSERT_TRUE(Send("Rx", "next"));
  // Read(3) returns "abc" and discards the remaining "def" with the message, so the next Read
  // starts at "next".
  EXPECT_EQ(slot->Read(3), "abc");
  EXPECT_EQ(slot->Read(100), "next");
}

TEST_F(MailslotTransportTest, OpeningWithoutOwnerFails) {
  // Neither a local name without owner nor a remote host can be opened; both give a negative
  // handle.
  EXPECT_LT(OpenMailslotForWrite(Slot("Nobody")), 0);
  EXPECT_LT(OpenMailslotForWrite("\\\\PC7\\mailslot\\Nobody"), 0);
  EXPECT_FALSE(WriteMailslot(-1, "x"));
  CloseMailslot(-1);  // harmless
  // Nothing may appear in the folder from a send.
  EXPECT_FALSE(fs::exists(dir_ + "/Nobody"));
}

TEST_F(MailslotTransportTest, SecondOwnerOfANameIsRefused) {
  auto first = Owned(MailslotTransport::Create(Slot("Same")));
  ASSERT_NE(first, nullptr);
  // A second Create while the first owner lives must fail, keeping the first's socket file bound.
  const auto refused = MailslotTransport::Create(Slot("Same"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().code(), std::errc::address_in_use);
  // The refused attempt must leave the owner reachable.
  ASSERT_TRUE(Send("Same", "still here"));
  EXPECT_EQ(first->Read(100), "still here");
  first.reset();
  // Once the owner is destroyed, the name can be taken again.
  EXPECT_TRUE(MailslotTransport::Create(Slot("Same")).ok());
}

TEST_F(MailslotTransportTest, StaleSocketFileIsReplaced) {
  LeaveStaleSocket("Stale");
  // Create replaces a socket file that nothing is bound to instead of refusing the name as in use.
  auto slot = Owned(MailslotTransport::Create(Slot("Stale")));
  ASSERT_NE(slot, nullptr);
  ASSERT_TRUE(Send("Stale", "fresh"));
  EXPECT_EQ(slot->Read(100), "fresh");
}

TEST_F(MailslotTransportTest, FileThatIsNoSocketIsNeverRemoved) {
  fs::create_directories(dir_);
  std::ofstream(dir_ + "/Plain") << "data";
  // A regular file under the name makes Create fail, and the file stays untouched.
  EXPECT_FALSE(MailslotTransport::Create(Slot("Plain")).ok());
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/Plain"));
}

TEST_F(MailslotTransportTest, ClosingLeavesALaterOwnersFileAlone) {
  auto old_owner = Owned(MailslotTransport::Create(Slot("Rx")));
  ASSERT_NE(old_owner, nullptr);
  // Someone removed the file and a new endpoint took the name meanwhile.
  fs::remove(dir_ + "/Rx");
  auto new_owner = Owned(MailslotTransport::Create(Slot("Rx")));
  ASSERT_NE(new_owner, nullptr);
  // The old owner's close must not remove the file the new owner now holds at the same path.
  old_owner.reset();
  ASSERT_TRUE(fs::exists(dir_ + "/Rx"));
  ASSERT_TRUE(Send("Rx", "to the new one"));
  EXPECT_EQ(new_owner->Read(100), "to the new one");
}

TEST_F(MailslotTransportTest, InvalidNamesCannotBeOwned) {
  for (const char* name : {"", "..", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(MailslotTransport::Create(Slot(name)).ok());
  }
  const auto remote = MailslotTransport::Create("\\\\PC7\\mailslot\\Rx");
  ASSERT_FALSE(remote.ok());
  // A remote host is refused with invalid_argument, which is a different error from the
  // address_in_use a taken name gives.
  EXPECT_EQ(remote.status().code(), std::errc::invalid_argument);
}

}  // namespace
}  // namespace vorn::platform
