#pragma once

#include <memory>

namespace boost::asio {
class io_context;
}

namespace vorn {

// One thread running an io_context of its own, for work that may wait on the
// disk. When the object goes, the work already queued is finished and the
// thread is joined; nothing may queue work on it after that.
class WorkerThread {
 public:
  WorkerThread();
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  boost::asio::io_context& Context();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vorn
