#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;

// Runs the platform's message queue from Qt's event loop, so that the socket and HTTP objects
// get their notifications while Qt runs the thread, and lets the blocking transfers wait in
// Qt's loop, so that the window stays live while they run. One per thread; it undoes its hook
// when it goes.
class TQtMessagePump : public QObject {
  Q_OBJECT

 public:
  // onFailure receives the message of a failure that left a notification's handler.
  explicit TQtMessagePump(std::function<void(const std::string&)> onFailure);
  ~TQtMessagePump() override;

  // Dispatches every platform message waiting; returns how many there were.
  int PumpPending();

 private:
  std::unique_ptr<QSocketNotifier> Notifier_;
  std::function<void(const std::string&)> OnFailure_;
};
