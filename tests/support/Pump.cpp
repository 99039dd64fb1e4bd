/*
 * Lets a test run the thread's message queue by hand, either until a condition holds or until
 * nothing is queued. PostedAction joins in by posting one message to a window of its own, so the
 * action runs inside whatever next dispatches that message.
 */
#include "support/Pump.h"

#include <utility>

#include "platform/MessageQueue.h"

namespace support {

bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + Deadline;
  for (;;) {
    if (Done()) return true;
    platform::MSG msg;
    if (platform::PeekMessage(msg)) {
      platform::DispatchMessage(msg);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return Done();
    // The cast above drops fractions, so with 1.7 ms left this waits 2 ms, not 1.
    platform::WaitMessage(static_cast<int>(left.count()) + 1);
  }
}

int PumpPending() {
  int count = 0;
  platform::MSG msg;
  while (platform::PeekMessage(msg)) {
    platform::DispatchMessage(msg);
    ++count;
  }
  return count;
}

PostedAction::PostedAction(std::function<void()> Action) : Action_(std::move(Action)) {
  Window_ = platform::AllocateHWnd([this](platform::HWND, platform::UINT, platform::WPARAM,
                                          platform::LPARAM) -> platform::LRESULT {
    // Set first, so Ran() already holds while the action runs.
    Ran_ = true;
    Action_();
    return 0;
  });
  platform::PostMessage(Window_, platform::WM_USER, 0, 0);
}

PostedAction::~PostedAction() {
  platform::DeallocateHWnd(Window_);
}

}  // namespace support
