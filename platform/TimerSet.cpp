#include "platform/TimerSet.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/ThreadQueue.h"
#include "platform/Timer.h"
#include "platform/WindowRegistry.h"

namespace platform::detail {

TTimerSet::TTimerSet() : Fd_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  if (!Fd_.Valid()) throw std::runtime_error("Cannot create timer");
}

void TTimerSet::Set(HWND hwnd, UINT id, UINT elapseMs) {
  const auto period = std::chrono::milliseconds(elapseMs == 0 ? 1 : elapseMs);
  // A new serial: a WM_TIMER of the timer this one replaces is dropped.
  Timers_[Key{hwnd, id}] = TEntry{period, Clock::now() + period, NextSerial_++};
  Arm();
}

bool TTimerSet::Kill(HWND hwnd, UINT id) {
  if (Timers_.erase(Key{hwnd, id}) == 0) return false;
  Arm();
  return true;
}

void TTimerSet::Expire(TThreadQueue& queue) {
  std::uint64_t expirations;
  while (::read(Fd_.Get(), &expirations, sizeof expirations) < 0 && errno == EINTR) {
  }
  const Clock::time_point now = Clock::now();
  for (auto it = Timers_.begin(); it != Timers_.end();) {
    const auto [hwnd, id] = it->first;
    TEntry& timer = it->second;
    // Timers of a window that is gone die with it.
    if (!Windows()->Exists(hwnd)) {
      it = Timers_.erase(it);
      continue;
    }
    if (timer.due <= now) {
      // The next one counts from now: a thread that was busy gets one message, not a burst.
      timer.due = now + timer.period;
      if (!timer.pending) {
        timer.pending = true;
        const std::uint64_t serial = timer.serial;
        queue.Post(TQueuedMessage{MSG{hwnd, WM_TIMER, static_cast<WPARAM>(id), 0},
                                  [this, key = it->first, serial](MSG&) {
                                    const auto found = Timers_.find(key);
                                    if (found == Timers_.end() || found->second.serial != serial)
                                      return false;
                                    found->second.pending = false;
                                    return true;
                                  }});
      }
    }
    ++it;
  }
  Arm();
}

void TTimerSet::Arm() {
  itimerspec setting{};
  if (!Timers_.empty()) {
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [key, timer] : Timers_) next = std::min(next, timer.due);
    // The timerfd's clock is CLOCK_MONOTONIC, as is steady_clock on Linux; relative arming
    // avoids relying on that.
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(next - Clock::now());
    if (wait.count() <= 0) wait = std::chrono::nanoseconds(1);
    setting.it_value.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
    setting.it_value.tv_nsec = static_cast<long>(wait.count() % 1000000000);
  }
  // All zero disarms.
  ::timerfd_settime(Fd_.Get(), 0, &setting, nullptr);
}

}  // namespace platform::detail
