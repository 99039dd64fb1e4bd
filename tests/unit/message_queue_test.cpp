// The thread message queue: posting, dispatching, dropping, quitting and waking.

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>
#include <vector>

#include "platform/MessageQueue.h"

using namespace platform;

namespace {

struct Recorder {
  std::vector<UINT> seen;
  HWND Window() {
    return AllocateHWnd([this](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      seen.push_back(m);
      return 0;
    });
  }
};

void DrainQueue() {
  MSG m;
  while (PeekMessage(m)) DispatchMessage(m);
}

}  // namespace

TEST(MessageQueue, DispatchesInPostingOrderToTheRightWindow) {
  Recorder a, b;
  HWND wa = a.Window(), wb = b.Window();
  ASSERT_TRUE(PostMessage(wa, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessage(wb, WM_USER + 2, 0, 0));
  ASSERT_TRUE(PostMessage(wa, WM_USER + 3, 0, 0));
  DrainQueue();
  EXPECT_EQ(a.seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 3}));
  EXPECT_EQ(b.seen, (std::vector<UINT>{WM_USER + 2}));
  DeallocateHWnd(wa);
  DeallocateHWnd(wb);
}

TEST(MessageQueue, MessagesForADestroyedWindowAreDropped) {
  Recorder r;
  HWND w = r.Window();
  ASSERT_TRUE(PostMessage(w, WM_USER, 0, 0));
  ASSERT_TRUE(DeallocateHWnd(w));
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
  EXPECT_FALSE(IsWindow(w));
  DrainQueue();
  EXPECT_TRUE(r.seen.empty());
  EXPECT_FALSE(DeallocateHWnd(w));
}

TEST(MessageQueue, AProcedureMayDestroyItsOwnWindow) {
  HWND w = 0;
  int calls = 0;
  w = AllocateHWnd([&](HWND self, UINT, WPARAM, LPARAM) -> LRESULT {
    ++calls;
    DeallocateHWnd(self);
    return 0;
  });
  PostMessage(w, WM_USER, 0, 0);
  PostMessage(w, WM_USER, 0, 0);
  DrainQueue();
  EXPECT_EQ(calls, 1);
}

TEST(MessageQueue, QuitMessageIsTakenLikeAnyOther) {
  Recorder r;
  HWND w = r.Window();
  PostQuitMessage(3);
  PostMessage(w, WM_USER, 0, 0);
  MSG m;
  ASSERT_TRUE(PeekMessage(m));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 3u);
  ASSERT_TRUE(PeekMessage(m));
  EXPECT_EQ(m.message, WM_USER);
  EXPECT_FALSE(PeekMessage(m));
  DeallocateHWnd(w);
}

TEST(MessageQueue, PostFromAnotherThreadWakesABlockedWait) {
  Recorder r;
  HWND w = r.Window();
  std::thread poster([w] { PostMessage(w, WM_USER + 7, 1, 2); });
  // No limit: the wait returns only because the other thread's post woke it.
  EXPECT_TRUE(WaitMessage(-1));
  poster.join();
  DrainQueue();
  EXPECT_EQ(r.seen, (std::vector<UINT>{WM_USER + 7}));
  DeallocateHWnd(w);
}

TEST(MessageQueue, EmptyQueueWaitTimesOutAndItsDescriptorIsQuiet) {
  DrainQueue();
  EXPECT_FALSE(WaitMessage(0));
  pollfd p{MessageQueueFd(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "an idle queue must not keep its descriptor readable";
  Recorder r;
  HWND w = r.Window();
  PostMessage(w, WM_USER, 0, 0);
  EXPECT_EQ(poll(&p, 1, 0), 1);
  DrainQueue();
  EXPECT_EQ(poll(&p, 1, 0), 0);
  DeallocateHWnd(w);
}

TEST(MessageQueue, EachThreadHasItsOwnQueue) {
  Recorder mine;
  HWND w = mine.Window();
  bool otherSawMessage = true;
  std::thread other([&] {
    MSG m;
    otherSawMessage = PeekMessage(m);
  });
  PostMessage(w, WM_USER, 0, 0);
  other.join();
  EXPECT_FALSE(otherSawMessage);
  DrainQueue();
  EXPECT_EQ(mine.seen.size(), 1u);
  DeallocateHWnd(w);
}
