// TBuffer: one block of the send queue.

#include <gtest/gtest.h>

#include <string>

#include "net/WSockBuf.h"

namespace {

std::string PendingText(const TBuffer& b) {
  std::int32_t count = -1;
  const char* p = b.Pending(count);
  if (count == 0) {
    EXPECT_EQ(p, nullptr);
    return std::string();
  }
  return std::string(p, static_cast<std::size_t>(count));
}

TEST(TBufferTest, SizeZeroOrLessGivesTheDefaultBlock) {
  for (std::int32_t size : {0, -1, -1000}) EXPECT_EQ(TBuffer(size).Capacity(), 1514) << size;
  EXPECT_EQ(TBuffer(1).Capacity(), 1);
  EXPECT_EQ(TBuffer(1460).Capacity(), 1460);
}

TEST(TBufferTest, AppendStopsAtCapacity) {
  TBuffer b(10);
  EXPECT_EQ(b.Append("abcdef", 6), 6);
  EXPECT_EQ(b.Append("ghijkl", 6), 4);
  EXPECT_EQ(b.Append("x", 1), 0);
  EXPECT_EQ(b.Append("x", 0), 0);
  EXPECT_EQ(b.WriteIndex(), 10);
  EXPECT_EQ(PendingText(b), "abcdefghij");
}

TEST(TBufferTest, ConsumeTakesFromTheFrontWithoutReusingTheRoomBeforeIt) {
  TBuffer b(10);
  b.Append("abcdefgh", 8);
  EXPECT_EQ(b.Consume(3), 3);
  EXPECT_EQ(b.ReadIndex(), 3);
  EXPECT_EQ(PendingText(b), "defgh");
  // Room freed at the front is not used: only the 2 bytes behind the written ones fit.
  EXPECT_EQ(b.Append("XYZ", 3), 2);
  EXPECT_EQ(PendingText(b), "defghXY");
  EXPECT_EQ(b.Consume(100), 7);
  EXPECT_EQ(b.Consume(1), 0);
}

TEST(TBufferTest, AnEmptiedBlockStartsOverAtItsBeginning) {
  TBuffer b(4);
  b.Append("abcd", 4);
  EXPECT_EQ(b.Consume(4), 4);
  EXPECT_EQ(b.ReadIndex(), 0);
  EXPECT_EQ(b.WriteIndex(), 0);
  EXPECT_EQ(PendingText(b), "");
  EXPECT_EQ(b.Append("wxyz", 4), 4);
  EXPECT_EQ(PendingText(b), "wxyz");
}

TEST(TBufferTest, NegativeCountsChangeNothing) {
  TBuffer b(4);
  EXPECT_EQ(b.Append("ab", -2), 0);
  b.Append("ab", 2);
  EXPECT_EQ(b.Consume(-1), 0);
  EXPECT_EQ(PendingText(b), "ab");
}

// A lent block points at its caller's bytes: nothing is ever written into them, an emptied
// one does not start over (a later Append would write into the caller's memory), and it grows
// only by bytes that follow its own in memory.
TEST(TBufferTest, ALentBlockNeverWritesIntoTheCallersBytes) {
  const std::string caller = "0123456789";
  TBuffer b = TBuffer::Lent(caller.data(), 4);
  EXPECT_TRUE(b.IsLent());
  EXPECT_FALSE(TBuffer(4).IsLent());
  std::int32_t count = 0;
  EXPECT_EQ(b.Pending(count), caller.data()) << "no copy";
  EXPECT_EQ(b.Append("x", 1), 0);
  EXPECT_FALSE(b.ExtendLent(caller.data() + 5, 2)) << "not next to its bytes";
  EXPECT_FALSE(b.ExtendLent(caller.data() + 4, 0));
  EXPECT_TRUE(b.ExtendLent(caller.data() + 4, 3));
  EXPECT_EQ(PendingText(b), "0123456");
  EXPECT_EQ(b.Consume(2), 2);
  EXPECT_EQ(PendingText(b), "23456");
  EXPECT_EQ(b.Consume(100), 5);
  EXPECT_EQ(PendingText(b), "");
  EXPECT_EQ(b.Append("abcd", 4), 0) << "an emptied lent block takes nothing";
  EXPECT_EQ(caller, "0123456789");
  // Still growing from where its bytes end.
  EXPECT_TRUE(b.ExtendLent(caller.data() + 7, 3));
  EXPECT_EQ(PendingText(b), "789");
  EXPECT_FALSE(TBuffer(4).ExtendLent(caller.data(), 1)) << "an owned block is not lent";
}

}  // namespace
