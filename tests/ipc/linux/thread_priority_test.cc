// The polling thread's priority as Linux shows it: the nice value of each
// thread of the process.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ipc/al_mail_slot.h"
#include "ipc/mailslot_test_support.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

class TALMailSlotPriorityTest : public testing_support::MailslotFixture {};

TEST_F(TALMailSlotPriorityTest, ThreadPriorityIsAppliedToThePollingThread) {
  const auto nice_of_threads = [] {
    std::vector<int> values;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
      errno = 0;
      const int value =
          getpriority(PRIO_PROCESS, static_cast<id_t>(std::stoi(entry.path().filename())));
      if (errno == 0) values.push_back(value);
    }
    return values;
  };
  const auto has_nice = [&](int value) {
    const std::vector<int> values = nice_of_threads();
    return std::find(values.begin(), values.end(), value) != values.end();
  };
  ASSERT_FALSE(has_nice(5));
  TALMailSlot slot;
  slot.SetMailBox("Rx");
  slot.SetThreadPriority(TThreadPriority::tpLower);  // stored before start
  EXPECT_EQ(slot.ThreadPriority(), TThreadPriority::tpLower);
  slot.SetActive(true);
  ASSERT_TRUE(PumpUntil([&] { return has_nice(5); }, std::chrono::seconds(5)));
  slot.SetThreadPriority(TThreadPriority::tpIdle);  // applied to the running thread
  EXPECT_TRUE(has_nice(19));
  EXPECT_FALSE(has_nice(5));
}

}  // namespace
}  // namespace vorn
