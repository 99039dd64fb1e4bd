#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) {
    // close() must not be retried on EINTR on Linux: the descriptor is gone either way.
    ::close(fd_);
  }
  fd_ = fd;
}

bool UniqueFd::Close() {
  if (fd_ < 0) return true;
  return ::close(std::exchange(fd_, -1)) == 0 || errno == EINTR;
}

}  // namespace platform
