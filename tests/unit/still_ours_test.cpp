// The guard taken around events: it must read false once its owner is destroyed or a
// watched value moved on, and the scoped flag must come back, but never into a destroyed
// owner.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "platform/StillOurs.h"

namespace {

struct Owner {
  platform::TLifeFlag Life;
  int Request = 1;
  int State = 10;
  bool Busy = false;
  platform::TLifeToken Token() const { return Life.Token(); }
};

// What a handler does that destroys its owner. Out of line, as a handler is: the compiler
// cannot see that the guard then reads nothing of the owner.
[[gnu::noinline]] void Destroy(std::unique_ptr<Owner>& O) {
  O.reset();
}

TEST(StillOurs, ReadsFalseOnceTheOwnerIsGoneOrAWatchedValueMoved) {
  auto O = std::make_unique<Owner>();
  const platform::TStillOurs Alive(O->Token());
  const platform::TStillOurs Ours(O->Token(), O->Request, O->State);
  EXPECT_TRUE(Alive());
  EXPECT_TRUE(Ours());
  O->State = 11;
  EXPECT_FALSE(Ours());
  EXPECT_TRUE(Ours.Alive());
  // Back to the snapshot's values: the same again.
  O->State = 10;
  EXPECT_TRUE(Ours());
  ++O->Request;
  EXPECT_FALSE(Ours());
  // Gone: no watched value is read any more (ASan would see it otherwise).
  Destroy(O);
  EXPECT_FALSE(Alive());
  EXPECT_FALSE(Ours());
  EXPECT_FALSE(Ours.Alive());
}

TEST(StillOurs, EndingTheFlagEndsEveryToken) {
  Owner O;
  const platform::TStillOurs Before(O.Token());
  O.Life.End();
  EXPECT_FALSE(Before());
  EXPECT_FALSE(platform::TStillOurs(O.Token())());
  EXPECT_FALSE(platform::TLifeToken().Alive());
}

TEST(ScopedRollback, PutsThePreviousValueBack) {
  Owner O;
  {
    const platform::TScopedRollback Busy(O.Token(), O.Busy, true);
    EXPECT_TRUE(O.Busy);
    {
      const platform::TScopedRollback Inner(O.Token(), O.Busy, false);
      EXPECT_FALSE(O.Busy);
    }
    EXPECT_TRUE(O.Busy);
  }
  EXPECT_FALSE(O.Busy);
  try {
    const platform::TScopedRollback Busy(O.Token(), O.Busy, true);
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(O.Busy);
}

TEST(ScopedRollback, WritesNothingIntoADestroyedOwner) {
  auto O = std::make_unique<Owner>();
  {
    const platform::TScopedRollback Busy(O->Token(), O->Busy, true);
    // A handler destroys the owner while the flag is set; ASan reports a write after it.
    Destroy(O);
  }
  EXPECT_EQ(O, nullptr);
}

}  // namespace
