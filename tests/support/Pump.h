#pragma once
// Driving the calling thread's message queue from a test. Waiting blocks in
// platform::WaitMessage until a message arrives (never a sleep), bounded by a generous
// deadline so that a missing event fails the test instead of hanging it.

#include <chrono>
#include <functional>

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

}  // namespace support
