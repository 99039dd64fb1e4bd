#pragma once
// The clock behind THttpCli's timeouts: a hidden window whose timer checks the limits of the
// running request while it is not idle.

#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/WinTypes.h"

class THttpTimeoutClock {
 public:
  using Clock = std::chrono::steady_clock;

  THttpTimeoutClock() = default;
  ~THttpTimeoutClock();
  THttpTimeoutClock(const THttpTimeoutClock&) = delete;
  THttpTimeoutClock& operator=(const THttpTimeoutClock&) = delete;

  // Runs `check` every periodMs until Stop; replaces a previous start.
  void Start(std::uint32_t periodMs, std::function<void()> check);
  void Stop();
  bool Running() const { return Running_; }

  // What the checks measure from.
  Clock::time_point RequestStart{};
  Clock::time_point ConnectionStart{};
  Clock::time_point LastActivity{};
  bool Connecting = false;
  bool Connected = false;
  // The transfer counters seen at the last check; a change is activity.
  std::int64_t SeenReceived = -1;
  std::int64_t SeenSent = -1;
  std::uint32_t SeenConnection = 0;

 private:
  platform::HWND Window_ = 0;
  bool Running_ = false;
  std::function<void()> Check_;
};
