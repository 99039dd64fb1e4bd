#pragma once
// Timers as messages: a timer posts WM_TIMER to a hidden window of the thread that set it,
// through the same queue and the same wait as every other notification. Nothing sleeps or
// polls while a timer runs.

#include <cstdint>
#include <functional>

#include "platform/WinTypes.h"

namespace platform {

constexpr UINT WM_TIMER = 0x0113;

// Starts (or restarts, when the window already has a timer of that id) a timer that posts
// WM_TIMER (wParam = id, lParam = 0) to hwnd every elapseMs milliseconds (at least 1) until
// KillTimer. A timer that comes due while its last WM_TIMER still waits in the queue posts no
// second one. Only the window's own thread may call this; false for a window it does not own.
bool SetTimer(HWND hwnd, UINT id, UINT elapseMs);
// Stops the timer; a WM_TIMER of it still in the queue is dropped. False when there was none.
bool KillTimer(HWND hwnd, UINT id);

// The one way the layers above time something: a timer with a hidden window of its own (made
// at the first Start), whose ticks run OnTimer from the thread's queue every ElapseMs until
// Stop. Destroying it stops it, also from inside OnTimer (whose owner may go with it).
class TTimer {
 public:
  explicit TTimer(std::function<void()> OnTimer);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  // Starts, or starts again from now (a tick of the earlier start still queued is dropped).
  // False when the timer cannot run on this thread.
  bool Start(UINT ElapseMs);
  void Stop();
  bool Running() const { return Running_; }

 private:
  std::function<void()> OnTimer_;
  HWND Window_ = 0;
  bool Running_ = false;
};

}  // namespace platform
