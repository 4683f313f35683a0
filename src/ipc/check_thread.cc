#include "ipc/check_thread.h"

#include <exception>
#include <string>

#include "common/log_event.h"
#include "ipc/al_mail_slot.h"
#include "ipc/poll_schedule.h"
#include "platform/main_loop.h"
#include "platform/thread_priority.h"

namespace vorn {

TCheckThread::~TCheckThread() {
  Terminate();
  WaitFor();
}

void TCheckThread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { Execute(); });
}

void TCheckThread::Terminate() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    terminated_ = true;
  }
  wake_.notify_all();
}

bool TCheckThread::Terminated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return terminated_;
}

void TCheckThread::WaitFor() {
  if (!thread_.joinable()) return;
  platform::MainLoop& loop = platform::MainLoop::Instance();
  if (loop.IsMainThread()) {
    while (!finished_) {
      loop.PollOnce();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  thread_.join();
}

void TCheckThread::SetPriority(TThreadPriority priority) {
  priority_ = priority;
  ApplyPriority();
}

void TCheckThread::ApplyPriority() {
  const uint64_t tid = tid_;
  if (tid == 0) return;
  // Refused without the privilege to raise it; the thread then keeps its
  // priority, which is all the caller can have.
  platform::SetThreadPriorityOf(tid, static_cast<platform::ThreadPriority>(priority_.load()));
}

void TCheckThread::Execute() {
  tid_ = platform::CurrentThreadId();
  ApplyPriority();
  try {
    PollSchedule schedule(MailSlot->CheckInterval());
    while (!Terminated()) {
      if (schedule.DrainDue(MailSlot->CheckInterval())) Drain();
      Sleep(schedule.SleepTime());
      schedule.Slept();
    }
  } catch (const std::exception& e) {
    // Nothing may escape a thread; the endpoint stops receiving.
    LogEvent(std::string("Mailslot polling stopped: ") + e.what(), kEventError);
  } catch (...) {
    LogEvent("Mailslot polling stopped", kEventError);
  }
  finished_ = true;
}

void TCheckThread::Drain() {
  // Termination is also checked between messages: a sender that never
  // pauses must not hold off a stop, and after a stop the own mailslot may
  // already be closed.
  while (!Terminated()) {
    MailSlot->QueryMailSlot();
    if (MailSlot->MessageCount == 0) return;
    try {
      platform::MainLoop::Instance().Invoke([this] { MailSlot->ReadMessage(); });
    } catch (const std::exception& e) {
      // A failing handler loses its message, not the endpoint's receiving.
      LogEvent(std::string("Mailslot message handler failed: ") + e.what(), kEventError);
    } catch (...) {
      LogEvent("Mailslot message handler failed", kEventError);
    }
  }
}

void TCheckThread::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait_for(lock, duration, [this] { return terminated_; });
}

}  // namespace vorn
