#pragma once
// Where a socket's send blocks come from and where emptied ones wait. New blocks are cut in
// order from slabs of several blocks, and emptied ones are handed out again oldest first, so
// blocks that follow each other in the queue mostly lie one after the other in memory, and a
// gathering send can pass such a run to the system as one piece.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "net/WSockBuf.h"

namespace net {

class TSendBlockPool {
 public:
  // Blocks of BlockSize bytes; at most MaxSpares emptied blocks are kept.
  TSendBlockPool(std::int32_t BlockSize, std::size_t MaxSpares);

  // An empty block: the longest-waiting emptied one, else the next one cut from a slab.
  TBuffer Take();
  // Keeps an emptied block for Take, unless MaxSpares already wait.
  void Give(TBuffer&& Block);
  // Lets the kept blocks and the slab being cut go; blocks still out keep their slabs.
  void Clear();

  std::size_t SpareCount() const { return Spares_.size(); }

  // Blocks per slab: 32 blocks of 1460 bytes are 45 KiB, so an upload turn of 90 blocks goes
  // out in three or four pieces.
  static constexpr std::int32_t kSlabBlocks = 32;

 private:
  std::int32_t BlockSize_;
  std::size_t MaxSpares_;
  std::deque<TBuffer> Spares_;
  std::shared_ptr<char[]> Slab_;
  std::int32_t SlabUsed_ = 0;
};

}  // namespace net
