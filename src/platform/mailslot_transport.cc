#include "platform/mailslot_transport.h"

#include <utility>

namespace vorn::platform {

// What the endpoint gives its reader is the same on both systems: the
// system-specific Collect moves whole messages into the queue.

bool MailslotTransport::Query(uint32_t* next_size, uint32_t* count) {
  Collect();
  *count = static_cast<uint32_t>(queue_.size());
  *next_size = queue_.empty() ? 0 : static_cast<uint32_t>(queue_.front().size());
  return true;
}

std::string MailslotTransport::Read(uint32_t max_bytes) {
  Collect();
  if (queue_.empty()) return {};
  std::string message = std::move(queue_.front());
  queue_.pop_front();
  if (message.size() > max_bytes) message.resize(max_bytes);
  return message;
}

}  // namespace vorn::platform
