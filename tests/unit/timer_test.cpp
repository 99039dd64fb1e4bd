// Timers as messages: WM_TIMER through the thread's queue, waking the same wait as every
// other notification.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/Timer.h"

using namespace platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

struct Ticks {
  std::vector<WPARAM> ids;
  HWND window = AllocateHWnd([this](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_TIMER) ids.push_back(w);
    return 0;
  });
  ~Ticks() { DeallocateHWnd(window); }
};

// Blocks until the next message and dispatches everything waiting.
void WaitAndDispatch() {
  ASSERT_TRUE(WaitMessage(-1));
  MSG m;
  while (PeekMessage(m)) DispatchMessage(m);
}

void DispatchWaiting() {
  MSG m;
  while (PeekMessage(m)) DispatchMessage(m);
}

}  // namespace

TEST(Timer, ComesDueAsAMessageThatEndsTheBlockingWait) {
  Ticks t;
  const auto start = Clock::now();
  ASSERT_TRUE(SetTimer(t.window, 7, 30));
  // Not due yet: nothing waits, and a wait that may not block returns at once.
  EXPECT_FALSE(WaitMessage(0));
  WaitAndDispatch();
  EXPECT_GE(Clock::now() - start, 30ms);
  EXPECT_EQ(t.ids, std::vector<WPARAM>{7});
  EXPECT_TRUE(KillTimer(t.window, 7));
}

TEST(Timer, RepeatsUntilKilledAndEachTimerKeepsItsId) {
  Ticks t;
  ASSERT_TRUE(SetTimer(t.window, 1, 10));
  ASSERT_TRUE(SetTimer(t.window, 2, 25));
  // Both repeat, each under its own id; which comes first depends on how the thread is
  // scheduled, so only the counts are waited for.
  const auto count = [&t](WPARAM id) { return std::count(t.ids.begin(), t.ids.end(), id); };
  while (count(1) < 2 || count(2) < 2) WaitAndDispatch();
  EXPECT_EQ(count(1) + count(2), static_cast<std::ptrdiff_t>(t.ids.size()));
  EXPECT_TRUE(KillTimer(t.window, 1));
  t.ids.clear();
  while (t.ids.size() < 2) WaitAndDispatch();
  EXPECT_EQ(t.ids, (std::vector<WPARAM>{2, 2}));
  EXPECT_TRUE(KillTimer(t.window, 2));
  EXPECT_FALSE(KillTimer(t.window, 2));
}

TEST(Timer, ABusyThreadGetsOneMessageNotABurst) {
  Ticks t;
  ASSERT_TRUE(SetTimer(t.window, 3, 5));
  WaitAndDispatch();
  // The thread is busy elsewhere for several periods, then looks at its queue.
  std::this_thread::sleep_for(30ms);
  ASSERT_TRUE(WaitMessage(0));
  DispatchWaiting();
  // Due again while its message still waited in the queue: no second message.
  WaitMessage(0);
  DispatchWaiting();
  EXPECT_LE(t.ids.size(), 3u);
  EXPECT_GE(t.ids.size(), 2u);
  KillTimer(t.window, 3);
}

TEST(Timer, KillingOrReplacingDropsAMessageAlreadyQueued) {
  Ticks t;
  ASSERT_TRUE(SetTimer(t.window, 4, 5));
  ASSERT_TRUE(WaitMessage(-1));  // the WM_TIMER is queued now, not yet taken
  ASSERT_TRUE(KillTimer(t.window, 4));
  DispatchWaiting();
  EXPECT_TRUE(t.ids.empty());

  ASSERT_TRUE(SetTimer(t.window, 5, 5));
  ASSERT_TRUE(WaitMessage(-1));
  const auto restarted = Clock::now();
  ASSERT_TRUE(SetTimer(t.window, 5, 40));  // restarted with a longer period
  DispatchWaiting();
  EXPECT_TRUE(t.ids.empty());
  WaitAndDispatch();
  EXPECT_GE(Clock::now() - restarted, 40ms);
  EXPECT_EQ(t.ids, std::vector<WPARAM>{5});
  KillTimer(t.window, 5);
}

TEST(Timer, ATimerOfADestroyedWindowDiesWithIt) {
  std::vector<WPARAM> seen;
  HWND gone = AllocateHWnd([&](HWND, UINT m, WPARAM w, LPARAM) -> LRESULT {
    if (m == WM_TIMER) seen.push_back(w);
    return 0;
  });
  Ticks t;
  ASSERT_TRUE(SetTimer(gone, 1, 5));
  ASSERT_TRUE(SetTimer(t.window, 2, 20));
  ASSERT_TRUE(DeallocateHWnd(gone));
  WaitAndDispatch();
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(t.ids, std::vector<WPARAM>{2});
  EXPECT_FALSE(KillTimer(gone, 1));
  KillTimer(t.window, 2);
}

TEST(Timer, OnlyTheWindowsOwnThreadMaySetIt) {
  Ticks t;
  bool setElsewhere = true;
  std::thread other([&] { setElsewhere = SetTimer(t.window, 1, 5); });
  other.join();
  EXPECT_FALSE(setElsewhere);
  EXPECT_FALSE(SetTimer(0, 1, 5));
  EXPECT_FALSE(SetTimer(999999, 1, 5));
}

TEST(Timer, TheQueueDescriptorTurnsReadableWhenATimerIsDue) {
  // What another event loop (the window's) watches to know it must pump the queue.
  Ticks t;
  ASSERT_TRUE(SetTimer(t.window, 9, 15));
  pollfd p{MessageQueueFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, -1), 1);
  DispatchWaiting();
  EXPECT_EQ(t.ids, std::vector<WPARAM>{9});
  KillTimer(t.window, 9);
}

// The layers' timer object: a tick already queued when it stops runs nothing, and its owner
// may destroy it from inside its own tick.
TEST(TimerObject, StopDropsAQueuedTickAndTheHandlerMayDestroyIt) {
  int ticks = 0;
  TTimer timer([&] { ++ticks; });
  EXPECT_FALSE(timer.Running());
  ASSERT_TRUE(timer.Start(5));
  ASSERT_TRUE(WaitMessage(-1));  // the tick is queued, not yet taken
  timer.Stop();
  EXPECT_FALSE(timer.Running());
  DispatchWaiting();
  EXPECT_EQ(ticks, 0);
  ASSERT_TRUE(timer.Start(5));
  while (ticks < 2) WaitAndDispatch();
  timer.Stop();

  auto owned = std::make_unique<TTimer>(std::function<void()>{});
  int ownTicks = 0;
  owned = std::make_unique<TTimer>([&] {
    ++ownTicks;
    owned.reset();
  });
  ASSERT_TRUE(owned->Start(5));
  while (owned) WaitAndDispatch();
  EXPECT_EQ(ownTicks, 1);
  // Its window went with it: nothing more comes.
  EXPECT_FALSE(WaitMessage(30));
}
