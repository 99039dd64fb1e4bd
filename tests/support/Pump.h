#pragma once
// Driving the calling thread's message queue from a test. Waiting blocks in
// platform::WaitMessage until a message arrives (never a sleep), bounded by a generous
// deadline so that a missing event fails the test instead of hanging it.

#include <chrono>
#include <functional>

#include "platform/WinTypes.h"

namespace support {

inline constexpr std::chrono::milliseconds kGenerousDeadline{10000};

// Dispatches messages until Done() holds or Deadline passes; returns Done() at the end.
// Done is checked before anything is dispatched and after every message.
bool PumpUntil(const std::function<bool()>& Done,
               std::chrono::milliseconds Deadline = kGenerousDeadline);

// Dispatches what is queued now, and what that dispatching queues, until the queue is
// empty; never waits. Ready sockets are turned into messages on the way. Returns the
// number of messages dispatched. A quit message is taken out and counted, not acted on.
int PumpPending();

// Runs an action from the thread's queue: posted when made, it runs when the queue is next
// pumped, so a test can act inside a blocking call (a client's Get or Put) from a message
// posted before the call. Dropped unrun when the object goes first.
class PostedAction {
 public:
  explicit PostedAction(std::function<void()> Action);
  ~PostedAction();
  PostedAction(const PostedAction&) = delete;
  PostedAction& operator=(const PostedAction&) = delete;

  bool Ran() const { return Ran_; }

 private:
  std::function<void()> Action_;
  platform::HWND Window_ = 0;
  bool Ran_ = false;
};

}  // namespace support
