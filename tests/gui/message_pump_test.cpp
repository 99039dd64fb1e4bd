// The platform queue run from Qt's loop: notifications are dispatched when the queue has work,
// a failing handler is reported and does not hold up the messages behind it, a quit request is
// dropped, and a blocking wait runs Qt's loop while the pump lives.

#include <QCoreApplication>
#include <QEvent>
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

// Counts the wake-ups of the queue's notifier that reach Qt's loop.
class TSocketActivations : public QObject {
 public:
  int Count = 0;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::SockAct) ++Count;
    return QObject::eventFilter(watched, event);
  }
};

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

// Held, the queue waits while Qt runs: messages posted before the hold are dispatched first,
// the one behind it only once a Qt event has released it.
TEST_F(QtPumpTest, AHoldRunsQtsEventsAndNoneOfTheQueueUntilReleased) {
  TQtMessagePump pump(nullptr);
  std::vector<int> seenWhileHeld;
  bool heldBeforeRelease = false;
  QTimer::singleShot(0, [&] {
    seenWhileHeld = Seen;
    heldBeforeRelease = pump.Holding();
    pump.Release();
  });
  Post(1);
  pump.Hold();
  EXPECT_TRUE(pump.Holding());
  Post(2);
  pump.PumpPending();
  EXPECT_EQ(seenWhileHeld, std::vector<int>{1});
  EXPECT_TRUE(heldBeforeRelease);
  EXPECT_EQ(Seen, (std::vector<int>{1, 2}));
  EXPECT_FALSE(pump.Holding());
}

TEST_F(QtPumpTest, AHoldReleasedBeforeItsTurnHoldsNothing) {
  TQtMessagePump pump(nullptr);
  pump.Hold();
  pump.Hold();  // asked twice: one hold
  pump.Release();
  Post(1);
  pump.PumpPending();
  EXPECT_EQ(Seen, std::vector<int>{1});
  EXPECT_EQ(platform::PumpOne(), platform::TPumpStep::Empty);
}

// A queue that never runs dry gets Qt turns, and a turn runs Qt's events only: the transfer does
// not go on inside it (where no further turn would be offered until the queue ran dry).
TEST_F(QtPumpTest, ATurnRunsQtsEventsOnly) {
  TQtMessagePump pump(nullptr);
  TSocketActivations activations;
  QCoreApplication::instance()->installEventFilter(&activations);
  int chain = 0;
  int chainAtQtEvent = -1;
  const platform::HWND chainWindow = platform::AllocateHWnd(
      [&](platform::HWND self, platform::UINT, platform::WPARAM, platform::LPARAM) {
        ++chain;
        // Ends once Qt has had its turn (a bound keeps a broken pump from running forever).
        if (chainAtQtEvent < 0 && chain < 5'000'000)
          platform::PostMessage(self, platform::WM_USER, 0, 0);
        pump.OfferQtTurn();
        return platform::LRESULT{0};
      });
  QTimer::singleShot(0, [&] { chainAtQtEvent = chain; });
  platform::PostMessage(chainWindow, platform::WM_USER, 0, 0);
  while (platform::PumpOne() != platform::TPumpStep::Empty) {
  }
  platform::DeallocateHWnd(chainWindow);
  QCoreApplication::instance()->removeEventFilter(&activations);
  ASSERT_GT(chainAtQtEvent, 0) << "Qt never had a turn";
  EXPECT_EQ(activations.Count, 0) << "Qt's turn dispatched the queue";
  EXPECT_EQ(chain, chainAtQtEvent + 1) << "the queue was dispatched inside Qt's turn";
}

}  // namespace
