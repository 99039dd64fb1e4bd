#pragma once
// The schedule of a rate limit: a token bucket that fills at the rate and holds at most a
// small burst. The owner counts what it took and asks how long to wait before taking more;
// the clock is the caller's, so the arithmetic is tested without waiting.

#include <chrono>
#include <cstdint>

namespace http {

class TRatePace {
 public:
  using Clock = std::chrono::steady_clock;

  // Credit saved while the peer is slower than the rate, at most this long of it (and never
  // less than a few reads): a slow spell is not made up by a long burst afterwards.
  static constexpr std::int64_t kBurstMs = 100;
  static constexpr std::int64_t kMinBurstBytes = 16 * 1024;

  // Starts a schedule of BytesPerSecond (0: none) at Now, with Taken bytes counted so far
  // (the counter the owner hands to WaitMs; only its growth counts). The bucket starts empty,
  // so the average from here on holds the rate.
  void Start(std::uint64_t BytesPerSecond, Clock::time_point Now, std::int64_t Taken);
  bool On() const { return Rate_ != 0; }
  // Milliseconds until more may be taken, after Taken bytes in all; 0 when it may now (always,
  // without a rate).
  std::uint32_t WaitMs(std::int64_t Taken, Clock::time_point Now);

 private:
  std::uint64_t Rate_ = 0;
  // Bytes that may be taken now; below zero, the debt that waiting pays off.
  double Tokens_ = 0;
  double Burst_ = 0;
  Clock::time_point Last_{};
  std::int64_t Taken_ = 0;
};

}  // namespace http
