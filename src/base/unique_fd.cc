/*
 * Closes the held descriptor on reset, unless the new descriptor is the same one.
 */
#include "base/unique_fd.h"

#include <unistd.h>

namespace vorn {

void unique_fd::reset(int fd) {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

}  // namespace vorn
