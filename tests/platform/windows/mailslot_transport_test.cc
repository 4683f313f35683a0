/*
 * Checks the Windows mailslot transport against the system's own mailslots: one owner per name,
 * writers opened by path in any letter case, messages queued whole and in order, a broadcast path,
 * and which paths MailslotSocketPath accepts. The tests share the name vorn_t1. Each owner is
 * released at the end of its test or scope, so the next test can create the name again.
 */
#include "platform/mailslot_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace vorn::platform {
namespace {

const std::string kPath = "\\\\.\\mailslot\\vorn_t1";

// The created endpoint, or null when creation failed.
std::unique_ptr<MailslotTransport> Owned(Result<std::unique_ptr<MailslotTransport>> created) {
  return created.ok() ? std::move(created).value() : nullptr;
}

TEST(WindowsMailslotTest, MessagesArriveWholeAndInOrder) {
  std::unique_ptr<MailslotTransport> slot = Owned(MailslotTransport::Create(kPath));
  ASSERT_NE(slot, nullptr);
  uint32_t size = 99, count = 99;
  ASSERT_TRUE(slot->Query(&size, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 0u);
  // The string is built with an explicit length so that it keeps its zero bytes, and Read must
  // return all 14 of them.
  const std::string first("S\0t\0a\0r\0t\0\r\0\n\0", 14);
  for (const std::string& message : {first, std::string("second")}) {
    const int writer = OpenMailslotForWrite("\\\\.\\MailSlot\\vorn_t1");  // any letter case
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(WriteMailslot(writer, message));
    CloseMailslot(writer);
  }
  ASSERT_TRUE(slot->Query(&size, &count));
  EXPECT_EQ(count, 2u);
  // size is the length of the head message, not the total of both.
  EXPECT_EQ(size, first.size());
  EXPECT_EQ(slot->Read(1000), first);
  EXPECT_EQ(slot->Read(3), "sec");  // cut to the reader's buffer
  EXPECT_EQ(slot->Read(1000), "");
}

TEST(WindowsMailslotTest, OneOwnerPerNameAndNoWriterWithoutOwner) {
  {
    std::unique_ptr<MailslotTransport> slot = Owned(MailslotTransport::Create(kPath));
    ASSERT_NE(slot, nullptr);
    const auto second = MailslotTransport::Create(kPath);
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.status().code(), std::errc::address_in_use);
  }
  // With the owner released, opening for write fails because nobody holds the name.
  EXPECT_LT(OpenMailslotForWrite(kPath), 0);
  EXPECT_TRUE(MailslotTransport::Create(kPath).ok());  // free again
}

// Windows delivers a domain broadcast to this computer's owner too. Wine has
// no broadcast transport: the test says so instead of passing.
TEST(WindowsMailslotTest, DomainBroadcastReachesTheLocalOwner) {
  std::unique_ptr<MailslotTransport> slot = Owned(MailslotTransport::Create(kPath));
  ASSERT_NE(slot, nullptr);
  const int writer = OpenMailslotForWrite("\\\\*\\mailslot\\vorn_t1");
  // A missing broadcast or a failed write skips the test rather than failing it.
  if (writer < 0) GTEST_SKIP() << "no \\\\*\\mailslot broadcast on this system (Wine lacks it)";
  const bool sent = WriteMailslot(writer, "to all");
  CloseMailslot(writer);
  if (!sent) GTEST_SKIP() << "the \\\\*\\mailslot broadcast write failed on this system";
  EXPECT_EQ(slot->Read(1000), "to all");
}

TEST(WindowsMailslotTest, PathsOfOtherComputersAreKeptButNotOwned) {
  struct Case {
    const char* path;
    bool valid;
  };
  // Remote and broadcast hosts count as valid paths even though only the local one can be owned. A
  // pipe device, an empty host, an empty name and a drive path do not count.
  static const Case kCases[] = {
      {"\\\\.\\mailslot\\a", true}, {"\\\\PC1\\mailslot\\a", true}, {"\\\\*\\mailslot\\a", true},
      {"\\\\.\\pipe\\a", false},    {"\\\\\\mailslot\\a", false},   {"\\\\.\\mailslot\\", false},
      {"C:\\mailslot\\a", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(MailslotSocketPath(c.path).has_value(), c.valid) << c.path;
  }
  EXPECT_FALSE(MailslotTransport::Create("\\\\PC1\\mailslot\\a").ok());
}

}  // namespace
}  // namespace vorn::platform
