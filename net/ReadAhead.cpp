// The read-ahead buffer: one receive's bytes, handed out in the order they came.

#include "net/ReadAhead.h"

#include <algorithm>
#include <cstring>

namespace net {

void TReadAhead::SetSize(std::int32_t Bytes) {
  Size_ = std::clamp(Bytes, 0, kMaxSize);
  // The room is made again at the new size once what it holds has been read.
  if (!Holds() && Capacity_ != Size_) {
    Buffer_.reset();
    Capacity_ = 0;
  }
}

char* TReadAhead::Room() {
  // Bytes lent out are not written over: a reader may still be looking at them.
  if (!Buffer_ || Capacity_ != Size_ || Buffer_.use_count() > 1) {
    Buffer_ = std::make_shared_for_overwrite<char[]>(static_cast<std::size_t>(Size_));
    Capacity_ = Size_;
  }
  return Buffer_.get();
}

void TReadAhead::Filled(std::int32_t Count, bool Whole) {
  Pos_ = 0;
  Len_ = std::max(Count, 0);
  Whole_ = Whole;
}

std::int32_t TReadAhead::Take(void* Buffer, std::int32_t Count) {
  const std::int32_t n = std::clamp(Count, 0, Held());
  if (n > 0) std::memcpy(Buffer, Buffer_.get() + Pos_, static_cast<std::size_t>(n));
  Pos_ += n;
  return n;
}

std::int32_t TReadAhead::Lend(TReceivedRun& Run, std::int32_t Count) {
  const std::int32_t n = std::clamp(Count, 0, Held());
  Run.Keep_ = Buffer_;
  Run.Data_ = Buffer_.get() + Pos_;
  Run.Size_ = n;
  Pos_ += n;
  return n;
}

void TReadAhead::Clear() {
  Pos_ = Len_ = 0;
  Whole_ = false;
}

}  // namespace net
