#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

void TUniqueFd::Reset(int fd) {
  if (Fd_ >= 0) {
    // close() must not be retried on EINTR on Linux: the descriptor is gone either way.
    ::close(Fd_);
  }
  Fd_ = fd;
}

bool TUniqueFd::Close() {
  if (Fd_ < 0) return true;
  return ::close(std::exchange(Fd_, -1)) == 0 || errno == EINTR;
}

}  // namespace platform
