#pragma once
// Internal to the platform layer: the timers of one thread, behind one timerfd that the
// thread's queue watches in its epoll set.

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>

#include "platform/UniqueFd.h"
#include "platform/WinTypes.h"

namespace platform::detail {

class TThreadQueue;

class TTimerSet {
 public:
  using Clock = std::chrono::steady_clock;

  // Creates the timerfd; the queue adds it to its epoll set.
  TTimerSet();
  int Fd() const { return Fd_.Get(); }

  void Set(HWND hwnd, UINT id, UINT elapseMs);
  bool Kill(HWND hwnd, UINT id);
  // The timerfd became readable: posts WM_TIMER for every timer that is due (to `queue`,
  // which owns this set) and arms the descriptor for the next one.
  void Expire(TThreadQueue& queue);

 private:
  struct TEntry {
    Clock::duration period;
    Clock::time_point due;
    std::uint64_t serial;
    bool pending = false;  // a WM_TIMER of this timer waits in the queue
  };
  using Key = std::pair<HWND, UINT>;

  void Arm();

  TUniqueFd Fd_;
  std::map<Key, TEntry> Timers_;
  std::uint64_t NextSerial_ = 1;
};

}  // namespace platform::detail
