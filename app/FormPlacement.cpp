// Where the window goes at its first show, and how large it may be: the saved place, kept on a
// screen and no larger than its free area, frame and all.

#include <QGuiApplication>
#include <QLayout>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>

#include "app/httptst1.h"

namespace {

// A window counts as on a screen when this much of it lies there: enough to grab it.
constexpr int MinVisibleWidth = 64;
constexpr int MinVisibleHeight = 32;

}  // namespace

void THttpTestForm::PlaceWindow() {
  // The minimum size applies to the saved size too.
  if (layout() != nullptr) layout()->activate();
  resize(Settings_.ReadWindowValue("Width", width()), height());
  resize(width(), Settings_.ReadWindowValue("Height", height()));
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QSize screenSize = screen != nullptr ? screen->geometry().size() : QSize(0, 0);
  // Centred as it will be shown: no larger than the screen's free area.
  const QSize shown =
      screen != nullptr ? size().boundedTo(screen->availableGeometry().size()) : size();
  // Before the window is made, move places the frame's corner.
  const int top = Settings_.ReadWindowValue("Top", (screenSize.height() - shown.height()) / 2);
  move(x(), top);
  const int left = Settings_.ReadWindowValue("Left", (screenSize.width() - shown.width()) / 2);
  move(left, y());
  KeepOnScreen();
}

void THttpTestForm::KeepOnScreen() {
  const QRect window = frameGeometry();
  const QScreen* holder = nullptr;
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect shared = screen->geometry().intersected(window);
    if (shared.width() >= std::min(MinVisibleWidth, window.width()) &&
        shared.height() >= std::min(MinVisibleHeight, window.height())) {
      holder = screen;
      break;
    }
  }
  const QScreen* target = holder != nullptr ? holder : QGuiApplication::primaryScreen();
  if (target == nullptr) return;
  const QRect area = target->availableGeometry();
  // A saved size larger than the screen would make a window nobody can see whole (and a
  // 32767-pixel one costs gigabytes).
  const QSize saved = size();
  const QSize fitted = saved.boundedTo(area.size());
  if (holder != nullptr && fitted == saved) return;
  resize(fitted);
  // The frame is not known before the window manager has framed the window; FitFrame shrinks
  // the window by it then.
  FitArea_ = area;
  FitDirections_ = {};
  if (fitted.width() < saved.width()) FitDirections_ |= Qt::Horizontal;
  if (fitted.height() < saved.height()) FitDirections_ |= Qt::Vertical;
  if (holder == nullptr) {
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  } else {
    // Shrunk: moved, in the direction it shrank, only as far as it takes to lie in the area.
    const int left = std::max(area.left(), std::min(x(), area.right() + 1 - width()));
    const int top = std::max(area.top(), std::min(y(), area.bottom() + 1 - height()));
    move(FitDirections_.testFlag(Qt::Horizontal) ? left : x(),
         FitDirections_.testFlag(Qt::Vertical) ? top : y());
  }
}

void THttpTestForm::FitFrame() {
  QWindow* handle = windowHandle();
  if (FitArea_.isNull() || !isVisible() || handle == nullptr) return;
  // The window system's answer: the widget's own idea of its frame may lag behind.
  const QRect frame = handle->frameGeometry();
  if (frame == handle->geometry()) return;  // not framed yet
  const QRect area = FitArea_;
  FitArea_ = QRect();
  if (area.contains(frame)) return;
  const bool across = FitDirections_.testFlag(Qt::Horizontal);
  const bool down = FitDirections_.testFlag(Qt::Vertical);
  const QSize excess(across ? std::max(0, frame.width() - area.width()) : 0,
                     down ? std::max(0, frame.height() - area.height()) : 0);
  resize(size() - excess);
  const QSize outer = frame.size() - excess;
  const int left = std::max(area.left(), std::min(frame.x(), area.right() + 1 - outer.width()));
  const int top = std::max(area.top(), std::min(frame.y(), area.bottom() + 1 - outer.height()));
  handle->setFramePosition(QPoint(across ? left : frame.x(), down ? top : frame.y()));
}

void THttpTestForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitFrame();
}

void THttpTestForm::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  FitFrame();
}

void THttpTestForm::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FitFrame();
}
