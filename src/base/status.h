#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace vorn {

// The result of an operation at a module boundary: ok, or an error with its
// system code (may be empty) and a message for the log. Marked [[nodiscard]]
// so that a caller cannot drop an error without saying so.
class [[nodiscard]] Status {
 public:
  // Ok.
  Status() = default;
  static Status Error(std::string message, std::error_code code = {}) {
    return Status(std::move(message), code);
  }
  // An error carrying the current errno.
  static Status FromErrno(std::string message);

  bool ok() const { return !failed_; }
  std::error_code code() const { return code_; }
  const std::string& message() const { return message_; }
  // "message (system text)", or the message alone when there is no code.
  std::string ToString() const;

 private:
  Status(std::string message, std::error_code code)
      : failed_(true), code_(code), message_(std::move(message)) {}

  bool failed_ = false;
  std::error_code code_;
  std::string message_;
};

// A value or the error that prevented it.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit on purpose
  // Only an error status may stand for a missing value.
  Result(Status error) : state_(std::move(error)) {  // NOLINT: implicit on purpose
    if (std::get<Status>(state_).ok()) state_ = Status::Error("no value");
  }

  bool ok() const { return std::holds_alternative<T>(state_); }
  // Ok when there is a value.
  Status status() const { return ok() ? Status() : std::get<Status>(state_); }
  // The value; calling these without one throws std::bad_variant_access.
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }

 private:
  std::variant<Status, T> state_;
};

}  // namespace vorn
