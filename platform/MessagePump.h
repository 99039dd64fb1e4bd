#pragma once
// The thread's one message-dispatch loop and its one wait hook. The socket's pump, the HTTP
// client's blocking wait and the window's pump in the toolkit's loop all dispatch through
// here, so they treat the quit message and failures alike:
//
// - Quit: WM_QUIT is taken out of the queue and never dispatched; the loop goes on with the
//   messages behind it and tells its caller (OnQuit), who decides what the request means.
//   Nobody else sees it: the request is consumed.
// - Failures: the loop catches nothing. An exception from a handler leaves the loop at once,
//   to its caller; the messages behind it stay queued for the next pass. A caller that must
//   go on (the window's pump) catches and calls again.
// - Keep: asked before every message; false stops the loop there, for a caller whose object
//   a handler may have destroyed.

#include <functional>
#include <utility>

#include "platform/WinTypes.h"

namespace platform {

enum class TPumpStep {
  Empty,       // nothing was waiting
  Quit,        // a quit message was taken out
  Dispatched,  // a message went to its window
};

// One message of the calling thread's queue, as described above.
TPumpStep PumpOne();

// PumpOne until the queue is empty or Keep() says no. OnQuit runs for every quit message
// taken out. Returns the number of messages taken out, quit messages included.
int PumpPending(const std::function<bool()>& Keep = {}, const std::function<void()>& OnQuit = {});

// Blocks until the calling thread has something to do: runs its wait hook when one is set,
// otherwise WaitMessage with no limit. A blocking operation calls it when the queue is empty
// and it is still waiting for its end.
void WaitForWork();

// Sets the calling thread's wait hook and returns the one it replaces. A toolkit that runs its
// own loop on the thread sets one that waits in that loop (and dispatches this queue from it),
// so that its own events are handled while a blocking operation waits.
std::function<void()> SetWaitHook(std::function<void()> hook);

// Sets a wait hook for its lifetime and puts the previous one back at its end.
class TScopedWaitHook {
 public:
  explicit TScopedWaitHook(std::function<void()> hook) : Previous_(SetWaitHook(std::move(hook))) {}
  ~TScopedWaitHook() { SetWaitHook(std::move(Previous_)); }
  TScopedWaitHook(const TScopedWaitHook&) = delete;
  TScopedWaitHook& operator=(const TScopedWaitHook&) = delete;

 private:
  std::function<void()> Previous_;
};

}  // namespace platform
