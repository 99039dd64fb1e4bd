#pragma once
// What THttpCli's timeouts measure from while a request runs; a timer of the client checks
// them (http/HttpTimeouts.cpp).

#include <chrono>
#include <cstdint>

namespace http {

struct THttpTimeoutMarks {
  using Clock = std::chrono::steady_clock;

  Clock::time_point RequestStart{};
  Clock::time_point ConnectionStart{};
  Clock::time_point LastActivity{};
  bool Connecting = false;
  bool Connected = false;
  // The transfer counters seen at the last check; a change is activity.
  std::int64_t SeenReceived = -1;
  std::int64_t SeenSent = -1;
  std::uint32_t SeenConnection = 0;
};

}  // namespace http
