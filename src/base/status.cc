/*
 * Builds errors that carry the current errno, and renders a status as its message followed by the
 * system code's text.
 */
#include "base/status.h"

#include <cerrno>

namespace vorn {

Status Status::FromErrno(std::string message) {
  return Status(std::move(message), std::error_code(errno, std::generic_category()));
}

std::string Status::ToString() const {
  if (!code_) return message_;
  return message_ + " (" + code_.message() + ")";
}

}  // namespace vorn
