#include "app/QtMessagePump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <exception>

#include "platform/MessagePump.h"
#include "platform/MessageQueue.h"

TQtMessagePump::TQtMessagePump(std::function<void(const std::string&)> onFailure)
    : Notifier_(
          std::make_unique<QSocketNotifier>(platform::MessageQueueFd(), QSocketNotifier::Read)),
      OnFailure_(std::move(onFailure)),
      // A blocking transfer waits in Qt's loop: Qt's own events are handled while it waits,
      // and the notifier wakes it (and dispatches) when the platform queue has work.
      WaitHook_(std::make_unique<platform::TScopedWaitHook>([] {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
      })) {
  connect(Notifier_.get(), &QSocketNotifier::activated, this, [this] { PumpPending(); });
}

TQtMessagePump::~TQtMessagePump() = default;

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
