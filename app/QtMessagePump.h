#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
namespace platform {
class TScopedWaitHook;
}

// Runs the platform's message queue from Qt's event loop, so that the socket and HTTP objects
// get their notifications while Qt runs the thread, and sets the thread's wait hook so that
// the blocking transfers wait in Qt's loop and the window stays live while they run. One per
// thread; the previous hook comes back when it goes.
class TQtMessagePump : public QObject {
  Q_OBJECT

 public:
  // onFailure receives the message of a failure that left a notification's handler.
  explicit TQtMessagePump(std::function<void(const std::string&)> onFailure);
  ~TQtMessagePump() override;

  // Dispatches every platform message waiting. A failure that leaves a handler goes to
  // onFailure and the messages behind it are still dispatched.
  void PumpPending();

 private:
  std::unique_ptr<QSocketNotifier> Notifier_;
  std::function<void(const std::string&)> OnFailure_;
  std::unique_ptr<platform::TScopedWaitHook> WaitHook_;
};
