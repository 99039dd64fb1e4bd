// The receive low-water mark's rules; the socket applies what they decide.

#include "net/ReceiveMark.h"

#include <algorithm>

namespace net {

std::int32_t TReceiveMark::Received(std::int32_t Asked, std::int32_t Got, std::int32_t Limit) {
  if (Got < 0) return Level_;
  Came_ = true;
  if (Due_ > 0) Due_ -= std::min<std::int64_t>(Got, Due_);
  // A short receive means the peer is not keeping up: every byte is reported again.
  if (Refused_ || Due_ <= 0 || Limit <= 1 || Got == 0 || Got < Asked) return 1;
  return static_cast<std::int32_t>(std::min<std::int64_t>(Limit, Due_));
}

bool TReceiveMark::Quiet() {
  const bool quiet = !Came_;
  Came_ = false;
  return quiet;
}

void TReceiveMark::Refused() {
  Refused_ = true;
  Level_ = 1;
}

void TReceiveMark::Clear() {
  Due_ = -1;
  Level_ = 1;
  Came_ = false;
  Refused_ = false;
}

}  // namespace net
