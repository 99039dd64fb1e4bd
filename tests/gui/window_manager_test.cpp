// The window under a real X server with a window manager (x11-session.sh runs it): where a
// framed window comes back after a close, and a saved size larger than the screen. Qt's
// offscreen platform cannot show these, since no window manager draws a title bar there.

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "FormFixture.h"
#include "QtTestMain.h"
#include "platform/IniFile.h"

namespace {

// Generous: the waits end as soon as the window manager has done its part, and a loaded machine
// may take its time.
constexpr int PatienceMs = 20000;

class WindowManagerTest : public FormFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "run under x11-session.sh";
  }

  // Shows a new window and waits until the window manager has framed it and placed its frame
  // where `framed` says.
  ::testing::AssertionResult ShowFramed(const std::function<bool(const QRect& frame)>& framed) {
    MakeForm();
    Form->show();
    if (!QTest::qWaitForWindowExposed(Form.get(), PatienceMs)) {
      return ::testing::AssertionFailure() << "never shown";
    }
    const bool placed = QTest::qWaitFor(
        [&] {
          const QRect frame = Frame();
          return frame.top() < Form->geometry().top() && framed(frame);
        },
        PatienceMs);
    if (!placed) {
      const QRect frame = Frame();
      const QRect inside = Form->geometry();
      return ::testing::AssertionFailure()
             << "frame at " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
             << frame.height() << ", inside at " << inside.x() << "," << inside.y() << " "
             << inside.width() << "x" << inside.height();
    }
    return ::testing::AssertionSuccess();
  }

  // The frame as the window system tells it (the widget learns of it only when moved).
  QRect Frame() const { return Form->windowHandle()->frameGeometry(); }

  QPoint SavedCorner() const {
    const platform::TIniFile file((ConfigDir / "brindlewick").string());
    return {file.ReadInteger("WindowMain", "Left", -1), file.ReadInteger("WindowMain", "Top", -1)};
  }
};

// The frame's corner is saved and the frame is placed there again: run after run, the window
// neither creeps up by its title bar nor left by its border.
TEST_F(WindowManagerTest, TheWindowComesBackWhereItWasClosed) {
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  const QPoint centred((screen.width() - 472) / 2, (screen.height() - 450) / 2);
  ASSERT_TRUE(ShowFramed([&](const QRect& frame) { return frame.topLeft() == centred; }));
  const QSize size = Form->size();
  Form->close();
  ASSERT_TRUE(SaveFailures.empty());
  EXPECT_EQ(SavedCorner(), centred);

  for (int run = 1; run <= 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(ShowFramed([&](const QRect& frame) { return frame.topLeft() == centred; }));
    EXPECT_EQ(Form->size(), size);
    Form->close();
    EXPECT_EQ(SavedCorner(), centred);
  }

  // Moved by the user: it comes back there.
  ASSERT_TRUE(ShowFramed([&](const QRect& frame) { return frame.topLeft() == centred; }));
  Form->move(100, 120);
  ASSERT_TRUE(
      QTest::qWaitFor([this] { return Frame().topLeft() == QPoint(100, 120); }, PatienceMs));
  Form->close();
  EXPECT_EQ(SavedCorner(), QPoint(100, 120));
  ASSERT_TRUE(ShowFramed([](const QRect& frame) { return frame.topLeft() == QPoint(100, 120); }));
  Form->close();
}

// A saved size larger than the screen gives a window whose frame fits the free area whole.
TEST_F(WindowManagerTest, AHugeSavedSizeFitsTheScreenFrameAndAll) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const char* saved : {"[WindowMain]\nLeft=30\nTop=40\nWidth=100000\nHeight=100000\n",
                            "[WindowMain]\nWidth=100000\nHeight=100000\n"}) {
    SCOPED_TRACE(saved);
    WriteSettings(saved);
    EXPECT_TRUE(ShowFramed([&](const QRect& frame) { return frame == area; }));
    Form->close();
  }
}

}  // namespace
