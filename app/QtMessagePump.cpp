#include "app/QtMessagePump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <exception>

#include "platform/MessagePump.h"
#include "platform/MessageQueue.h"

namespace {
constexpr platform::UINT HoldMessage = platform::WM_USER + 1;
}  // namespace

TQtMessagePump::TQtMessagePump(std::function<void(const std::string&)> onFailure)
    : Notifier_(
          std::make_unique<QSocketNotifier>(platform::MessageQueueFd(), QSocketNotifier::Read)),
      OnFailure_(std::move(onFailure)),
      // A blocking transfer waits in Qt's loop: Qt's own events are handled while it waits,
      // and the notifier wakes it (and dispatches) when the platform queue has work.
      WaitHook_(std::make_unique<platform::TScopedWaitHook>([this] {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        LastTurn_ = std::chrono::steady_clock::now();
      })) {
  connect(Notifier_.get(), &QSocketNotifier::activated, this, [this] { PumpPending(); });
  TurnWindow_ =
      platform::AllocateHWnd([this](platform::HWND, platform::UINT message, platform::WPARAM,
                                    platform::LPARAM) -> platform::LRESULT {
        if (message == HoldMessage) {
          HoldTurn();
        } else {
          QtTurn();
        }
        return 0;
      });
}

TQtMessagePump::~TQtMessagePump() {
  platform::DeallocateHWnd(TurnWindow_);
}

void TQtMessagePump::OfferQtTurn() {
  if (TurnPosted_ || InTurn_) return;
  if (std::chrono::steady_clock::now() - LastTurn_ < QtTurnInterval) return;
  TurnPosted_ = platform::PostMessage(TurnWindow_, platform::WM_USER, 0, 0);
}

void TQtMessagePump::QtTurn() {
  TurnPosted_ = false;
  // What Qt runs now may pump this queue again (a handler that waits): no turn inside a turn.
  if (InTurn_) return;
  InTurn_ = true;
  // Qt's own events only: were the queue dispatched from here, the transfer would go on inside
  // the turn, offered no turn of its own until the queue ran dry.
  const bool notifying = Notifier_->isEnabled();
  Notifier_->setEnabled(false);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  Notifier_->setEnabled(notifying);
  InTurn_ = false;
  LastTurn_ = std::chrono::steady_clock::now();
}

void TQtMessagePump::Hold() {
  if (HoldAsked_) return;
  HoldAsked_ = platform::PostMessage(TurnWindow_, HoldMessage, 0, 0);
}

void TQtMessagePump::Release() {
  HoldAsked_ = false;
}

void TQtMessagePump::HoldTurn() {
  // Released (or asked again) before its turn came, or already holding further out.
  if (!HoldAsked_ || InHold_) return;
  InHold_ = true;
  const bool notifying = Notifier_->isEnabled();
  Notifier_->setEnabled(false);
  while (HoldAsked_)
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  Notifier_->setEnabled(notifying);
  InHold_ = false;
  LastTurn_ = std::chrono::steady_clock::now();
}

void TQtMessagePump::PumpPending() {
  // Nobody asks the platform queue to quit (Qt's loop decides when the program ends): a quit
  // message is taken out and dropped. After a failure the loop is entered again for the
  // messages behind it.
  for (;;) {
    try {
      platform::PumpPending();
      return;
    } catch (const std::exception& e) {
      if (OnFailure_) OnFailure_(e.what());
    }
  }
}
