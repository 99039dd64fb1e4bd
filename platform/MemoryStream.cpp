/*
 * Keeps the stream's bytes in one vector, with a single position that Read, Write and Seek share.
 * A position may lie past the end: Seek accepts it, Read there returns 0, and Write first grows
 * the vector to reach it. Running out of data or memory shows as a short count, while an
 * impossible position or size throws EStreamError.
 */
#include "platform/MemoryStream.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace platform {

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
  const auto size = static_cast<std::int64_t>(Bytes_.size());
  if (count <= 0 || Position_ >= size) return 0;
  const std::int64_t n = std::min(count, size - Position_);
  std::memcpy(buffer, Bytes_.data() + Position_, static_cast<std::size_t>(n));
  Position_ += n;
  return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
  std::int64_t end = 0;
  if (count <= 0 || __builtin_add_overflow(Position_, count, &end)) return 0;
  // A gap left by seeking past the end is filled with zeros: with 4 bytes held and the position at
  // 10, writing 2 bytes resizes to 12, and bytes 4 to 9 read as zero.
  if (end > static_cast<std::int64_t>(Bytes_.size())) {
    // resize keeps the vector's geometric growth, so many small writes stay linear. Memory that
    // cannot be had is a failed write, reported by the short count like a full disk.
    try {
      Bytes_.resize(static_cast<std::size_t>(end));
    } catch (const std::exception&) {
      return 0;
    }
  }
  std::memcpy(Bytes_.data() + Position_, buffer, static_cast<std::size_t>(count));
  Position_ = end;
  return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::Current) base = Position_;
  if (origin == TSeekOrigin::End) base = static_cast<std::int64_t>(Bytes_.size());
  std::int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0)
    throw EStreamError("Invalid stream position");
  Position_ = target;
  return Position_;
}

void TMemoryStream::Clear() {
  // clear() would keep the capacity; swapping with an empty temporary lets the old memory go with
  // it.
  std::vector<char>().swap(Bytes_);
  Position_ = 0;
}

void TMemoryStream::SetSize(std::int64_t size) {
  if (size < 0) throw EStreamError("Invalid stream size");
  Bytes_.resize(static_cast<std::size_t>(size));
  Position_ = std::min(Position_, size);
}

}  // namespace platform
