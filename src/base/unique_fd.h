#pragma once

namespace vorn {

// The one owner of a file descriptor: closes it when destroyed or reset.
// Move-only; -1 means "owns nothing". A close interrupted by a signal is not
// retried: on Linux the descriptor is released even then, and retrying could
// close a descriptor another thread has just been given.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Closes the descriptor held (if any) and takes fd instead.
  void reset(int fd = -1);
  // Gives up ownership without closing; returns the descriptor.
  [[nodiscard]] int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace vorn
