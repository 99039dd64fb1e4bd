#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
#include "platform/WinTypes.h"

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

  // A transfer that keeps the platform queue busy never lets the blocking wait reach Qt's loop:
  // called as data moves, this lets Qt handle its events (input, timers, painting) at least
  // every QtTurnInterval, from a message of its own, so never inside a handler of the client.
  void OfferQtTurn();
  static constexpr std::chrono::milliseconds QtTurnInterval{25};

  // Holds the platform queue back: from a message of its own (so never inside a handler of the
  // client), Qt's loop runs and none of the queue's messages are dispatched until Release().
  // A socket is not read meanwhile, and the system holds its peer back. The hold begins once the
  // messages posted before it have been dispatched; a Release before then cancels it.
  void Hold();
  // Ends the hold, or cancels one asked for; harmless when none is. Called from Qt's loop (a
  // queued call from another thread).
  void Release();
  // A hold was asked for and has not been released.
  bool Holding() const { return HoldAsked_; }

 private:
  void QtTurn();
  void HoldTurn();

  std::unique_ptr<QSocketNotifier> Notifier_;
  std::function<void(const std::string&)> OnFailure_;
  std::unique_ptr<platform::TScopedWaitHook> WaitHook_;
  // The hidden window the turn's message goes to.
  platform::HWND TurnWindow_ = 0;
  std::chrono::steady_clock::time_point LastTurn_ = std::chrono::steady_clock::now();
  bool TurnPosted_ = false;
  bool InTurn_ = false;
  bool HoldAsked_ = false;
  bool InHold_ = false;
};
