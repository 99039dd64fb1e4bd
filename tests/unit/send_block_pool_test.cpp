// TSendBlockPool: where the send queue's blocks come from and where emptied ones wait.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/SendBlockPool.h"

namespace {

// Where a block's bytes start: an empty block takes one byte, shows where, and is emptied.
const char* Where(TBuffer& b) {
  b.Append("x", 1);
  std::int32_t n = 0;
  const char* p = b.Pending(n);
  b.Consume(n);
  return p;
}

TEST(SendBlockPoolTest, NewBlocksAreCutSideBySideFromSlabs) {
  net::TSendBlockPool pool(1460, 128);
  std::vector<TBuffer> blocks;
  std::vector<const char*> at;
  for (int i = 0; i < 2 * net::TSendBlockPool::kSlabBlocks + 1; ++i) {
    blocks.push_back(pool.Take());
    EXPECT_EQ(blocks.back().Capacity(), 1460);
    at.push_back(Where(blocks.back()));
  }
  for (int i = 1; i < static_cast<int>(at.size()); ++i) {
    SCOPED_TRACE(i);
    // Inside a slab each block follows the one before; a new slab starts anywhere.
    if (i % net::TSendBlockPool::kSlabBlocks != 0) {
      EXPECT_EQ(at[i], at[i - 1] + 1460);
    }
  }
  EXPECT_EQ(pool.SpareCount(), 0u);
}

TEST(SendBlockPoolTest, EmptiedBlocksComeBackOldestFirstUpToTheLimit) {
  net::TSendBlockPool pool(100, 3);
  std::vector<TBuffer> out;
  std::vector<const char*> at;
  for (int i = 0; i < 5; ++i) {
    out.push_back(pool.Take());
    at.push_back(Where(out.back()));
  }
  for (TBuffer& b : out) pool.Give(std::move(b));
  EXPECT_EQ(pool.SpareCount(), 3u) << "no more kept than the limit";
  for (std::size_t i = 0; i < 3; ++i) {
    TBuffer b = pool.Take();
    EXPECT_EQ(Where(b), at[i]) << i;
  }
  EXPECT_EQ(pool.SpareCount(), 0u);
  // None left: the next block is cut from the slab, after the five.
  TBuffer fresh = pool.Take();
  EXPECT_EQ(Where(fresh), at[4] + 100);
}

// A block handed out keeps its slab: clearing or destroying the pool leaves it usable (the
// sanitizer build would see a write into freed memory).
TEST(SendBlockPoolTest, BlocksOutliveTheirPool) {
  std::vector<TBuffer> out;
  {
    net::TSendBlockPool pool(64, 8);
    out.push_back(pool.Take());
    out.push_back(pool.Take());
    pool.Give(pool.Take());
    pool.Clear();
    EXPECT_EQ(pool.SpareCount(), 0u);
    out.push_back(pool.Take());
  }
  const std::string text(64, 'q');
  for (TBuffer& b : out) {
    EXPECT_EQ(b.Append(text.data(), 64), 64);
    std::int32_t n = 0;
    const char* p = b.Pending(n);
    EXPECT_EQ(std::string(p, static_cast<std::size_t>(n)), text);
  }
}

}  // namespace
