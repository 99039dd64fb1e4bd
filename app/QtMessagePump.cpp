#include "app/QtMessagePump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <exception>

#include "http/HttpProt.h"
#include "platform/MessageQueue.h"

TQtMessagePump::TQtMessagePump(std::function<void(const std::string&)> onFailure)
    : Notifier_(
          std::make_unique<QSocketNotifier>(platform::MessageQueueFd(), QSocketNotifier::Read)),
      OnFailure_(std::move(onFailure)) {
  connect(Notifier_.get(), &QSocketNotifier::activated, this, [this] { PumpPending(); });
  // A blocking transfer waits in Qt's loop: Qt's own events are handled while it waits, and
  // the notifier above wakes it (and dispatches) when the platform queue has work.
  THttpCli::ApplicationWait = [] {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  };
}

TQtMessagePump::~TQtMessagePump() {
  THttpCli::ApplicationWait = nullptr;
}

int TQtMessagePump::PumpPending() {
  int count = 0;
  platform::MSG msg;
  while (platform::PeekMessage(msg)) {
    ++count;
    // Nobody asks the platform queue to quit; Qt's loop decides when the program ends.
    if (msg.message == platform::WM_QUIT) continue;
    try {
      platform::DispatchMessage(msg);
    } catch (const std::exception& e) {
      if (OnFailure_) OnFailure_(e.what());
    }
  }
  return count;
}
