// The read-ahead buffer: one receive's bytes, handed out in the order they came.

#include "net/ReadAhead.h"

#include <algorithm>
#include <cstring>

void TReadAhead::SetSize(std::int32_t Bytes) {
  Size_ = std::clamp(Bytes, 0, kMaxSize);
  // The room is made again at the new size once what it holds has been read.
  if (!Holds() && Buffer_.size() != static_cast<std::size_t>(Size_)) {
    Buffer_.clear();
    Buffer_.shrink_to_fit();
  }
}

char* TReadAhead::Room() {
  if (Buffer_.size() != static_cast<std::size_t>(Size_))
    Buffer_.resize(static_cast<std::size_t>(Size_));
  return Buffer_.data();
}

void TReadAhead::Filled(std::int32_t Count, bool Whole) {
  Pos_ = 0;
  Len_ = std::max(Count, 0);
  Whole_ = Whole;
}

std::int32_t TReadAhead::Take(void* Buffer, std::int32_t Count) {
  const std::int32_t n = std::clamp(Count, 0, Held());
  if (n > 0) std::memcpy(Buffer, Buffer_.data() + Pos_, static_cast<std::size_t>(n));
  Pos_ += n;
  return n;
}

void TReadAhead::Clear() {
  Pos_ = Len_ = 0;
  Whole_ = false;
}
