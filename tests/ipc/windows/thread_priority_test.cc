// The polling thread's priority as Windows shows it: GetThreadPriority of
// each thread of the process.
#include <windows.h>
// After windows.h, which it needs.
#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

#include "ipc/al_mail_slot.h"
#include "ipc/mailslot_test_support.h"

namespace vorn {
namespace {

// Takes a snapshot of every thread in the system and keeps those of this process, so the polling
// thread shows up once it runs. Threads that cannot be opened, or whose query fails, are skipped;
// an empty vector comes back if the snapshot fails.
std::vector<int> PrioritiesOfThreads() {
  std::vector<int> values;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return values;
  THREADENTRY32 entry{};
  // Thread32First requires dwSize to be set before the call.
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) continue;
    const int value = GetThreadPriority(thread);
    if (value != THREAD_PRIORITY_ERROR_RETURN) values.push_back(value);
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return values;
}

bool HasPriority(int value) {
  const std::vector<int> values = PrioritiesOfThreads();
  return std::find(values.begin(), values.end(), value) != values.end();
}

class TALMailSlotPriorityTest : public testing_support::MailslotFixture {};

TEST_F(TALMailSlotPriorityTest, ThreadPriorityIsAppliedToThePollingThread) {
  // No thread may run below normal yet, so a later match can only come from the slot's thread.
  ASSERT_FALSE(HasPriority(THREAD_PRIORITY_BELOW_NORMAL));
  TALMailSlot slot;
  slot.SetMailBox("Rx");
  slot.SetThreadPriority(TThreadPriority::tpLower);  // stored before start
  EXPECT_EQ(slot.ThreadPriority(), TThreadPriority::tpLower);
  slot.SetActive(true);
  ASSERT_TRUE(
      PumpUntil([] { return HasPriority(THREAD_PRIORITY_BELOW_NORMAL); }, std::chrono::seconds(5)));
  slot.SetThreadPriority(TThreadPriority::tpIdle);  // applied to the running thread
  // There is no wait here: a priority set while the thread runs is expected to apply before
  // SetThreadPriority returns.
  EXPECT_TRUE(HasPriority(THREAD_PRIORITY_IDLE));
  EXPECT_FALSE(HasPriority(THREAD_PRIORITY_BELOW_NORMAL));
}

}  // namespace
}  // namespace vorn
