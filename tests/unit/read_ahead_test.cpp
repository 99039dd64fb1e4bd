// The read-ahead buffer: bytes lent out stay as they were while their holder keeps them (a
// receive meanwhile goes to fresh memory, a clear or a new size frees nothing under them),
// and the memory is used again once nobody holds it.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "net/ReadAhead.h"

namespace {

void Fill(net::TReadAhead& Ahead, const std::string& Bytes) {
  std::memcpy(Ahead.Room(), Bytes.data(), Bytes.size());
  Ahead.Filled(static_cast<std::int32_t>(Bytes.size()), false);
}

TEST(ReadAhead, LentBytesOutliveWhatTheBufferDoesNext) {
  enum class Next { Refill, Clear, Resize, Destroy };
  for (const Next What : {Next::Refill, Next::Clear, Next::Resize, Next::Destroy}) {
    SCOPED_TRACE(static_cast<int>(What));
    auto Ahead = std::make_unique<net::TReadAhead>();
    Ahead->SetSize(16);
    Fill(*Ahead, "abcdefghijklmnop");
    char Copied[4];
    ASSERT_EQ(Ahead->Take(Copied, 4), 4);
    TReceivedRun Run;
    ASSERT_EQ(Ahead->Lend(Run, 100), 12);  // no more than it holds
    EXPECT_FALSE(Ahead->Holds());
    switch (What) {
      case Next::Refill: Fill(*Ahead, "QRSTUVWXYZ012345"); break;
      case Next::Clear: Ahead->Clear(); break;
      case Next::Resize: Ahead->SetSize(0); break;
      case Next::Destroy: Ahead.reset(); break;
    }
    EXPECT_EQ(std::string(Run.Data(), static_cast<std::size_t>(Run.Size())), "efghijklmnop");
    if (What == Next::Refill) {
      char Out[16];
      ASSERT_EQ(Ahead->Take(Out, 16), 16);
      EXPECT_EQ(std::string(Out, 16), "QRSTUVWXYZ012345");
    }
  }
}

TEST(ReadAhead, MemoryNobodyHoldsIsUsedAgain) {
  net::TReadAhead Ahead;
  Ahead.SetSize(8);
  const char* First = Ahead.Room();
  Fill(Ahead, "12345678");
  {
    TReceivedRun Run;
    Ahead.Lend(Run, 8);
    EXPECT_EQ(Run.Data(), First);
    EXPECT_NE(Ahead.Room(), First);  // held: a receive now gets other memory
  }
  const char* Second = Ahead.Room();
  Fill(Ahead, "abcdefgh");
  {
    TReceivedRun Run;
    Ahead.Lend(Run, 8);
  }
  EXPECT_EQ(Ahead.Room(), Second);  // given back: the same memory again
}

}  // namespace
