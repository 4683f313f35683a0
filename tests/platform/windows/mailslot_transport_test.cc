#include "platform/mailslot_transport.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <utility>

namespace vorn::platform {
namespace {

const std::string kPath = "\\\\.\\mailslot\\vorn_t1";

TEST(WindowsMailslotTest, MessagesArriveWholeAndInOrder) {
  auto created = MailslotTransport::Create(kPath);
  ASSERT_TRUE(created.ok()) << created.status().ToString();
  std::unique_ptr<MailslotTransport> slot = std::move(created).value();
  uint32_t size = 99, count = 99;
  ASSERT_TRUE(slot->Query(&size, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(size, 0u);
  const std::string first("S\0t\0a\0r\0t\0\r\0\n\0", 14);
  for (const std::string& message : {first, std::string("second")}) {
    const int writer = OpenMailslotForWrite("\\\\.\\MailSlot\\vorn_t1");  // any letter case
    ASSERT_GE(writer, 0);
    EXPECT_TRUE(WriteMailslot(writer, message));
    CloseMailslot(writer);
  }
  ASSERT_TRUE(slot->Query(&size, &count));
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(size, first.size());
  EXPECT_EQ(slot->Read(1000), first);
  EXPECT_EQ(slot->Read(3), "sec");  // cut to the reader's buffer
  EXPECT_EQ(slot->Read(1000), "");
}

TEST(WindowsMailslotTest, OneOwnerPerNameAndNoWriterWithoutOwner) {
  {
    auto slot = MailslotTransport::Create(kPath);
    ASSERT_TRUE(slot.ok()) << slot.status().ToString();
    const auto refused = MailslotTransport::Create(kPath);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.status().code(), std::errc::address_in_use);
  }
  EXPECT_LT(OpenMailslotForWrite(kPath), 0);
  EXPECT_TRUE(MailslotTransport::Create(kPath).ok());  // free again
}

TEST(WindowsMailslotTest, PathsOfOtherComputersAreKeptButNotOwned) {
  struct Case {
    const char* path;
    bool valid;
  };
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
