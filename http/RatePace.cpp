/*
 * Charges the growth of the caller's byte counter, credits the time passed, and turns any debt
 * left into a wait.
 */
#include "http/RatePace.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace http {

void TRatePace::Start(std::uint64_t BytesPerSecond, Clock::time_point Now, std::int64_t Taken) {
  Rate_ = BytesPerSecond;
  Tokens_ = 0;
  // At 1,000,000 bytes per second the burst is 100,000; below 163,840 the 16 KiB floor applies.
  Burst_ = std::max(static_cast<double>(kMinBurstBytes),
                    static_cast<double>(BytesPerSecond) * kBurstMs / 1000.0);
  Last_ = Now;
  Taken_ = Taken;
}

std::uint32_t TRatePace::WaitMs(std::int64_t Taken, Clock::time_point Now) {
  if (Rate_ == 0) return 0;
  const double rate = static_cast<double>(Rate_);
  Tokens_ -= static_cast<double>(Taken - Taken_);
  Taken_ = Taken;
  if (Now > Last_) {
    const double seconds = std::chrono::duration<double>(Now - Last_).count();
    Tokens_ = std::min(Burst_, Tokens_ + seconds * rate);
    Last_ = Now;
  }
  // From an empty bucket at 10,000 bytes per second, 5,000 bytes taken with no time passed leave
  // -5,000: a wait of 500 ms.
  if (Tokens_ >= 0) return 0;
  // Rounded up, so that the wait never ends a little too early and asks again at once.
  const double ms = std::ceil(-Tokens_ * 1000.0 / rate);
  return static_cast<std::uint32_t>(
      std::clamp(ms, 1.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

}  // namespace http
