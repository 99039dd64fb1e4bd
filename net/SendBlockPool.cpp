// Slabs cut in order and a first-in, first-out list of emptied blocks: the order blocks are
// queued in is the order they are emptied in, so a run of neighbours stays a run.

#include "net/SendBlockPool.h"

#include <utility>

namespace net {

TSendBlockPool::TSendBlockPool(std::int32_t BlockSize, std::size_t MaxSpares)
    : BlockSize_(BlockSize), MaxSpares_(MaxSpares) {}

TBuffer TSendBlockPool::Take() {
  if (!Spares_.empty()) {
    TBuffer block = std::move(Spares_.front());
    Spares_.pop_front();
    return block;
  }
  const auto size = static_cast<std::size_t>(BlockSize_);
  if (!Slab_ || SlabUsed_ == kSlabBlocks) {
    // Only written bytes are ever read: no need to clear the slab first.
    Slab_ = std::make_shared_for_overwrite<char[]>(size * kSlabBlocks);
    SlabUsed_ = 0;
  }
  char* storage = Slab_.get() + size * static_cast<std::size_t>(SlabUsed_++);
  return TBuffer(Slab_, storage, BlockSize_);
}

void TSendBlockPool::Give(TBuffer&& Block) {
  if (Spares_.size() < MaxSpares_) Spares_.push_back(std::move(Block));
}

void TSendBlockPool::Clear() {
  Spares_.clear();
  Slab_.reset();
  SlabUsed_ = 0;
}

}  // namespace net
