#include "platform/BufferedStream.h"

#include <algorithm>
#include <cstring>

namespace platform {

TBufferedStream::TBufferedStream(TStream& inner, std::int64_t blockSize)
    : Inner_(inner), BlockSize_(std::max<std::int64_t>(blockSize, 1)) {
  Position_ = Inner_.Position();
}

TBufferedStream::~TBufferedStream() {
  if (Mode_ != TMode::Writing || WriteFailed_) return;
  try {
    WriteHeld();
  } catch (...) {
    // Nothing can report it any more; Flush is where a failure is seen.
  }
}

bool TBufferedStream::WriteHeld() {
  const std::int64_t count = Held_;
  Held_ = 0;
  if (count == 0) return true;
  if (Inner_.Write(Block_.data(), count) == count) return true;
  WriteFailed_ = true;
  return false;
}

void TBufferedStream::Settle() {
  if (Mode_ == TMode::Writing) {
    Mode_ = TMode::Idle;
    if (!WriteHeld()) throw EStreamError("Stream write error");
  } else if (Mode_ == TMode::Reading) {
    // The inner stream stands after the read-ahead; it goes back to what was handed out.
    const std::int64_t ahead = Held_ - Next_;
    Mode_ = TMode::Idle;
    Held_ = Next_ = 0;
    if (ahead > 0) Inner_.Seek(Position_, TSeekOrigin::Beginning);
  }
}

std::int64_t TBufferedStream::Write(const void* buffer, std::int64_t count) {
  if (WriteFailed_ || count <= 0) return 0;
  if (Mode_ == TMode::Reading) Settle();
  Mode_ = TMode::Writing;
  const auto* in = static_cast<const char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    const std::int64_t left = count - done;
    if (Held_ == 0 && left >= BlockSize_) {
      // A whole block or more goes straight through from the caller's memory, without a
      // copy, in one write: the file then takes the bytes where they arrive, not cut on the
      // block's boundaries (see kWriteBlockSize).
      const std::int64_t put = Inner_.Write(in + done, left);
      done += std::max<std::int64_t>(put, 0);
      Position_ += std::max<std::int64_t>(put, 0);
      if (put != left) WriteFailed_ = true;
      return done;
    }
    if (Block_.empty()) Block_.resize(static_cast<std::size_t>(BlockSize_));
    const std::int64_t take = std::min(left, BlockSize_ - Held_);
    std::memcpy(Block_.data() + Held_, in + done, static_cast<std::size_t>(take));
    Held_ += take;
    done += take;
    Position_ += take;
    if (Held_ == BlockSize_ && !WriteHeld()) return 0;
  }
  return done;
}

std::int64_t TBufferedStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  if (Mode_ == TMode::Writing) Settle();
  auto* out = static_cast<char*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    if (Mode_ == TMode::Reading && Next_ < Held_) {
      const std::int64_t take = std::min(count - done, Held_ - Next_);
      std::memcpy(out + done, Block_.data() + Next_, static_cast<std::size_t>(take));
      Next_ += take;
      done += take;
      Position_ += take;
      continue;
    }
    Mode_ = TMode::Idle;
    Held_ = Next_ = 0;
    std::int64_t got = 0;
    try {
      if (count - done >= BlockSize_) {
        got = Inner_.Read(out + done, count - done);
        done += got;
        Position_ += got;
        break;
      }
      if (Block_.empty()) Block_.resize(static_cast<std::size_t>(BlockSize_));
      got = Inner_.Read(Block_.data(), BlockSize_);
    } catch (const EStreamError&) {
      // What was handed over stands; the failure comes back with the next read.
      if (done > 0) return done;
      throw;
    }
    if (got <= 0) break;
    Mode_ = TMode::Reading;
    Held_ = got;
  }
  return done;
}

std::int64_t TBufferedStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (origin == TSeekOrigin::Current && offset == 0) return Position_;
  if (origin == TSeekOrigin::Current) {
    offset += Position_;
    origin = TSeekOrigin::Beginning;
  }
  Settle();
  Position_ = Inner_.Seek(offset, origin);
  return Position_;
}

void TBufferedStream::Flush() {
  if (WriteFailed_) throw EStreamError("Stream write error");
  if (Mode_ == TMode::Writing) Settle();
  Inner_.Flush();
}

}  // namespace platform
