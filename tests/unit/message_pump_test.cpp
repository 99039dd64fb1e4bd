// The thread's one dispatch loop and its wait hook: what a quit message, a failing handler and
// a handler that ends the pumping object do to the loop, and which wait a blocking operation
// gets.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/MessagePump.h"
#include "platform/MessageQueue.h"

using namespace platform;

namespace {

// A window that records the wParam of every message; wParam 99 makes its handler throw.
class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Window = AllocateHWnd([this](HWND, UINT, WPARAM w, LPARAM) -> LRESULT {
      Seen.push_back(static_cast<int>(w));
      if (w == 99) throw std::runtime_error("handler failed");
      return 0;
    });
  }
  void TearDown() override {
    DeallocateHWnd(Window);
    while (PumpOne() != TPumpStep::Empty) {
    }
  }
  void Post(int w) { ASSERT_TRUE(PostMessage(Window, WM_USER, static_cast<WPARAM>(w), 0)); }

  HWND Window = 0;
  std::vector<int> Seen;
};

TEST_F(PumpTest, OneStepTellsWhatItTookOut) {
  Post(1);
  PostQuitMessage(3);
  EXPECT_EQ(PumpOne(), TPumpStep::Dispatched);
  EXPECT_EQ(PumpOne(), TPumpStep::Quit);
  EXPECT_EQ(PumpOne(), TPumpStep::Empty);
  EXPECT_EQ(Seen, std::vector<int>{1});
}

TEST_F(PumpTest, AQuitIsTakenOutReportedAndTheRestStillDispatched) {
  Post(1);
  PostQuitMessage(0);
  Post(2);
  PostQuitMessage(0);
  int quits = 0;
  EXPECT_EQ(PumpPending({}, [&] { ++quits; }), 4);
  EXPECT_EQ(quits, 2);
  EXPECT_EQ(Seen, (std::vector<int>{1, 2}));
  MSG left;
  EXPECT_FALSE(PeekMessage(left)) << "the quit messages must be consumed";
  // Without a taker the request is dropped all the same.
  PostQuitMessage(0);
  EXPECT_EQ(PumpPending(), 1);
  EXPECT_FALSE(PeekMessage(left));
}

TEST_F(PumpTest, AFailureLeavesTheLoopAndTheRestWaitsForTheNextPass) {
  Post(1);
  Post(99);
  Post(2);
  EXPECT_THROW(PumpPending(), std::runtime_error);
  EXPECT_EQ(Seen, (std::vector<int>{1, 99}));
  EXPECT_EQ(PumpPending(), 1);
  EXPECT_EQ(Seen, (std::vector<int>{1, 99, 2}));
}

// Keep is asked before every message: a handler that ends the pumping object stops the loop
// right after it, and what it left queued is still there.
TEST_F(PumpTest, KeepIsAskedBeforeEveryMessage) {
  bool alive = true;
  HWND ender = AllocateHWnd([&](HWND, UINT, WPARAM, LPARAM) -> LRESULT {
    alive = false;
    return 0;
  });
  Post(1);
  ASSERT_TRUE(PostMessage(ender, WM_USER, 0, 0));
  Post(2);
  EXPECT_EQ(PumpPending([&] { return alive; }), 2);
  EXPECT_EQ(Seen, std::vector<int>{1});
  alive = true;
  EXPECT_EQ(PumpPending([&] { return alive; }), 1);
  EXPECT_EQ(Seen, (std::vector<int>{1, 2}));
  // Refused from the start: nothing is taken out.
  Post(3);
  EXPECT_EQ(PumpPending([] { return false; }), 0);
  EXPECT_EQ(Seen, (std::vector<int>{1, 2}));
  DeallocateHWnd(ender);
}

TEST_F(PumpTest, WaitForWorkRunsTheThreadsHookAndPutsThePreviousBack) {
  std::vector<std::string> waits;
  {
    TScopedWaitHook outer([&] { waits.push_back("outer"); });
    WaitForWork();
    {
      TScopedWaitHook inner([&] { waits.push_back("inner"); });
      WaitForWork();
    }
    WaitForWork();
  }
  EXPECT_EQ(waits, (std::vector<std::string>{"outer", "inner", "outer"}));
  // No hook left: the queue's own wait, which returns once a message is waiting.
  Post(5);
  WaitForWork();
  EXPECT_EQ(waits.size(), 3u);
  EXPECT_EQ(PumpPending(), 1);
}

// The hook's owner may go away while the hook runs (the window closing during a transfer).
TEST_F(PumpTest, AHookMayRemoveItselfWhileItRuns) {
  int runs = 0;
  SetWaitHook([&] {
    ++runs;
    SetWaitHook(nullptr);
  });
  WaitForWork();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(SetWaitHook(nullptr));
}

}  // namespace
