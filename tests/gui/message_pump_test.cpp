// The platform queue run from Qt's loop: notifications are dispatched when the queue has work,
// a failing handler is reported and does not hold up the messages behind it, a quit request is
// dropped, and a blocking wait runs Qt's loop while the pump lives.

#include <QCoreApplication>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "QtTestMain.h"
#include "app/QtMessagePump.h"
#include "platform/MessagePump.h"
#include "platform/MessageQueue.h"

namespace {

class QtPumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Window = platform::AllocateHWnd(
        [this](platform::HWND, platform::UINT, platform::WPARAM w, platform::LPARAM) {
          Seen.push_back(static_cast<int>(w));
          if (w == 99) throw std::runtime_error("handler failed");
          return platform::LRESULT{0};
        });
  }
  void TearDown() override { platform::DeallocateHWnd(Window); }
  void Post(int w) {
    ASSERT_TRUE(
        platform::PostMessage(Window, platform::WM_USER, static_cast<platform::WPARAM>(w), 0));
  }

  platform::HWND Window = 0;
  std::vector<int> Seen;
  std::vector<std::string> Failures;
};

TEST_F(QtPumpTest, FailuresAreReportedAndTheRestStillDispatched) {
  TQtMessagePump pump([this](const std::string& m) { Failures.push_back(m); });
  Post(1);
  Post(99);
  platform::PostQuitMessage(0);
  Post(99);
  Post(2);
  pump.PumpPending();
  EXPECT_EQ(Seen, (std::vector<int>{1, 99, 99, 2}));
  EXPECT_EQ(Failures, (std::vector<std::string>{"handler failed", "handler failed"}));
  EXPECT_EQ(platform::PumpOne(), platform::TPumpStep::Empty) << "the quit request is dropped";
}

// The queue's descriptor wakes Qt's loop: a message posted while Qt waits is dispatched from
// there, and a blocking wait is that same loop.
TEST_F(QtPumpTest, ABlockingWaitRunsQtsLoopWhileThePumpLives) {
  bool timerRan = false;
  {
    TQtMessagePump pump(nullptr);
    std::function<void()> hook = platform::SetWaitHook(nullptr);
    ASSERT_TRUE(hook) << "the pump sets the thread's wait hook";
    platform::SetWaitHook(std::move(hook));
    QTimer::singleShot(0, [&] { timerRan = true; });
    while (!timerRan) platform::WaitForWork();
    Post(7);
    while (Seen.empty()) platform::WaitForWork();
    EXPECT_EQ(Seen, std::vector<int>{7});
  }
  // Gone with the pump: the queue's own wait again.
  EXPECT_FALSE(platform::SetWaitHook(nullptr));
}

}  // namespace
