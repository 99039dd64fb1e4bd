#include "platform/MessagePump.h"

#include <utility>

#include "platform/MessageQueue.h"

namespace platform {
namespace {

// Per thread, as the queue it waits for is.
thread_local std::function<void()> WaitHook;

}  // namespace

TPumpStep PumpOne() {
  MSG msg;
  if (!PeekMessage(msg)) return TPumpStep::Empty;
  if (msg.message == WM_QUIT) return TPumpStep::Quit;
  // The handler may destroy whoever called us: nothing is touched after it.
  DispatchMessage(msg);
  return TPumpStep::Dispatched;
}

int PumpPending(const std::function<bool()>& Keep, const std::function<void()>& OnQuit) {
  int count = 0;
  for (;;) {
    if (Keep && !Keep()) return count;
    const TPumpStep step = PumpOne();
    if (step == TPumpStep::Empty) return count;
    ++count;
    if (step == TPumpStep::Quit && OnQuit) OnQuit();
  }
}

void WaitForWork() {
  if (!WaitHook) {
    WaitMessage(-1);
    return;
  }
  // A copy: the hook may be replaced or cleared while it runs (its owner goes away).
  const std::function<void()> hook = WaitHook;
  hook();
}

std::function<void()> SetWaitHook(std::function<void()> hook) {
  return std::exchange(WaitHook, std::move(hook));
}

}  // namespace platform
