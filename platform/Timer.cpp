/*
 * Connects timers to the calling thread's queue: SetTimer and KillTimer act on that queue's timer
 * set, and TTimer wraps them with a hidden window whose procedure turns WM_TIMER into a callback.
 */
#include "platform/Timer.h"

#include <utility>

#include "platform/MessageQueue.h"
#include "platform/ThreadQueue.h"
#include "platform/WindowRegistry.h"

namespace platform {

bool SetTimer(HWND hwnd, UINT id, UINT elapseMs) {
  const auto queue = detail::CurrentQueue();
  if (hwnd == 0 || detail::Windows()->QueueOf(hwnd) != queue) return false;
  queue->Timers().Set(hwnd, id, elapseMs);
  return true;
}

bool KillTimer(HWND hwnd, UINT id) {
  return detail::CurrentQueue()->Timers().Kill(hwnd, id);
}

namespace {
constexpr UINT kTimerId = 1;
}  // namespace

TTimer::TTimer(std::function<void()> OnTimer) : OnTimer_(std::move(OnTimer)) {}

TTimer::~TTimer() {
  // Its timer goes with the window.
  if (Window_ != 0) DeallocateHWnd(Window_);
}

bool TTimer::Start(UINT ElapseMs) {
  if (Window_ == 0) {
    Window_ = AllocateHWnd([this](HWND hwnd, UINT msg, WPARAM w, LPARAM l) -> LRESULT {
      if (msg != WM_TIMER) return DefWindowProc(hwnd, msg, w, l);
      if (!Running_ || !OnTimer_) return 0;
      // A copy: the handler may destroy this timer, and the function with it.
      const std::function<void()> OnTimer = OnTimer_;
      // No member may be touched after this call, since the handler may have destroyed the timer.
      OnTimer();
      return 0;
    });
  }
  // The window outlives Stop and is reused here; setting the same id again replaces a timer still
  // running.
  Running_ = SetTimer(Window_, kTimerId, ElapseMs);
  return Running_;
}

void TTimer::Stop() {
  if (!Running_) return;
  Running_ = false;
  KillTimer(Window_, kTimerId);
}

}  // namespace platform
