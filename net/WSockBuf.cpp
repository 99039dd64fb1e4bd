/*
 * Two indexes divide a block's storage: the bytes between ReadIndex_ and WriteIndex_ are waiting,
 * and those from WriteIndex_ up to Capacity_ are free. Append advances the write index, Consume
 * the read index, and Pending shows the span between them without moving either.
 */
#include "net/WSockBuf.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
constexpr std::int32_t kDefaultBlockSize = 1514;
}

TBuffer::TBuffer(std::int32_t Size)
    : Capacity_(Size > 0 ? Size : kDefaultBlockSize),
      // Only written bytes are ever read: no need to clear the block first.
      Slab_(std::make_shared_for_overwrite<char[]>(static_cast<std::size_t>(Capacity_))),
      Storage_(Slab_.get()) {}

TBuffer::TBuffer(std::shared_ptr<char[]> Slab, char* Storage, std::int32_t Size)
    : Capacity_(Size), Slab_(std::move(Slab)), Storage_(Storage) {}

TBuffer TBuffer::Lent(const char* Data, std::int32_t Count) {
  // Never written through: Append refuses a lent block.
  TBuffer block(nullptr, const_cast<char*>(Data), std::max(Count, 0));
  // With the write index at the capacity the block counts as full, so Pending and Consume serve it
  // like a written one.
  block.WriteIndex_ = block.Capacity_;
  block.Lent_ = true;
  return block;
}

// A lent block of 100 bytes grows to 150 only when Data is its start plus 100. The limit is tested
// by subtraction because the sum itself could overflow.
bool TBuffer::ExtendLent(const char* Data, std::int32_t Count) {
  if (!Lent_ || Count <= 0 || Data != Storage_ + WriteIndex_ ||
      Count > std::numeric_limits<std::int32_t>::max() - WriteIndex_)
    return false;
  Capacity_ += Count;
  WriteIndex_ += Count;
  return true;
}

std::int32_t TBuffer::Append(const void* Data, std::int32_t Count) {
  std::int32_t room = Capacity_ - WriteIndex_;
  if (Lent_ || room <= 0 || Count <= 0) return 0;
  std::int32_t n = std::min(Count, room);
  std::memcpy(Storage_ + WriteIndex_, Data, static_cast<std::size_t>(n));
  WriteIndex_ += n;
  return n;
}

const char* TBuffer::Pending(std::int32_t& Count) const {
  Count = WriteIndex_ - ReadIndex_;
  if (Count > 0) return Storage_ + ReadIndex_;
  Count = 0;
  return nullptr;
}

std::int32_t TBuffer::Consume(std::int32_t Count) {
  std::int32_t available = WriteIndex_ - ReadIndex_;
  if (available <= 0 || Count <= 0) return 0;
  std::int32_t n = std::min(Count, available);
  ReadIndex_ += n;
  // After 10 bytes written, taking 4 leaves the indexes at 4 and 10; taking 6 more returns both to
  // 0. A lent block keeps them, as ExtendLent measures its end by WriteIndex_.
  if (ReadIndex_ == WriteIndex_ && !Lent_) {
    ReadIndex_ = 0;
    WriteIndex_ = 0;
  }
  return n;
}
