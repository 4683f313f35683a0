#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vorn {

class TALMailSlot;

// Scheduling priority of a thread, in the class library's seven steps (the
// order of platform::ThreadPriority).
enum class TThreadPriority {
  tpIdle,
  tpLowest,
  tpLower,
  tpNormal,
  tpHigher,
  tpHighest,
  tpTimeCritical
};

// The polling thread of a receiving mailslot endpoint. It only sleeps and
// queries the endpoint's own mailslot; each waiting message is read and
// delivered on the main thread, and this thread waits for that.
class TCheckThread {
 public:
  // Created suspended: set MailSlot and the priority, then Start.
  TCheckThread() = default;
  // Terminates the thread and waits for it.
  ~TCheckThread();
  TCheckThread(const TCheckThread&) = delete;
  TCheckThread& operator=(const TCheckThread&) = delete;

  // The endpoint that owns this thread.
  TALMailSlot* MailSlot = nullptr;

  void Start();
  // Asks the thread to end and cuts its sleep short.
  void Terminate();
  bool Terminated() const;
  // Waits until the thread has ended. On the main thread it keeps serving
  // calls handed to the main loop meanwhile, so that a delivery the thread
  // has already issued cannot block the wait.
  void WaitFor();
  bool Finished() const { return finished_; }

  // Applied at once to a running thread (a nice value per thread). Raising
  // the priority above normal needs the privilege to do so; without it the
  // thread keeps its priority.
  void SetPriority(TThreadPriority priority);
  TThreadPriority Priority() const { return priority_; }

 private:
  void Execute();
  // Queries the mailslot and delivers messages while any wait.
  void Drain();
  // Sleeps unless terminated first.
  void Sleep(std::chrono::milliseconds duration);
  void ApplyPriority();

  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool terminated_ = false;  // guarded by mutex_
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> tid_{0};
  std::atomic<TThreadPriority> priority_{TThreadPriority::tpNormal};
};

}  // namespace vorn
