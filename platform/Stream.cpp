/*
 * Builds whole-length and exact-count operations on the virtual Read, Write and Seek that a
 * concrete stream supplies.
 */
#include "platform/Stream.h"

namespace platform {

std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, TSeekOrigin::Current);
  const std::int64_t size = Seek(0, TSeekOrigin::End);
  Seek(position, TSeekOrigin::Beginning);
  return size;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
  auto* out = static_cast<char*>(buffer);
  while (count > 0) {
    // Read may return less than asked: with count 10, reads of 4 and 6 advance out twice and bring
    // count to 0.
    const std::int64_t got = Read(out, count);
    if (got <= 0) throw EStreamError("Stream read error");
    out += got;
    count -= got;
  }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
  if (count <= 0) return;
  if (Write(buffer, count) != count) throw EStreamError("Stream write error");
}

}  // namespace platform
