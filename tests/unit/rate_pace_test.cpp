// The rate limit's schedule on a clock of the test's: how long it asks to wait, what a slow
// spell saves, and the average it holds over a transfer.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "http/RatePace.h"

namespace {

using std::chrono::milliseconds;
const http::TRatePace::Clock::time_point T0{};

TEST(RatePace, WaitsForWhatWasTakenAheadOfTheRate) {
  struct Case {
    const char* name;
    std::int64_t taken;  // in all, at AtMs
    int atMs;
    std::uint32_t wait;
  };
  // 1000 bytes per second; each case starts afresh at T0.
  const Case cases[] = {
      {"nothing taken", 0, 0, 0},
      {"a second's worth at once", 1000, 0, 1000},
      {"the same, 400 ms later", 1000, 400, 600},
      {"caught up exactly", 1000, 1000, 0},
      {"a fraction of a millisecond is a whole one", 1, 0, 1},
      {"behind the schedule", 500, 2000, 0},
  };
  for (const Case& c : cases) {
    http::TRatePace pace;
    pace.Start(1000, T0, 0);
    EXPECT_EQ(pace.WaitMs(c.taken, T0 + milliseconds(c.atMs)), c.wait) << c.name;
  }
}

TEST(RatePace, OnlyTheCounterGrowthSinceTheStartCounts) {
  http::TRatePace pace;
  // 5000 bytes were read before the body began (the header).
  pace.Start(1000, T0, 5000);
  EXPECT_EQ(pace.WaitMs(5000, T0), 0u);
  EXPECT_EQ(pace.WaitMs(5500, T0), 500u);
}

TEST(RatePace, ASlowSpellSavesAtMostTheBurst) {
  // 1 MiB/s: the burst is a tenth of a second of it.
  const std::uint64_t rate = 1024 * 1024;
  http::TRatePace pace;
  pace.Start(rate, T0, 0);
  const auto later = T0 + std::chrono::seconds(10);
  const std::int64_t burst = rate / 10;
  // Asked before each read: the bytes counted at a call were taken after the call before.
  EXPECT_EQ(pace.WaitMs(0, later), 0u);
  EXPECT_EQ(pace.WaitMs(burst, later), 0u);
  EXPECT_GT(pace.WaitMs(burst + 1000, later), 0u);
}

TEST(RatePace, SmallRatesStillAllowAFewReads) {
  http::TRatePace pace;
  pace.Start(100, T0, 0);
  EXPECT_EQ(pace.WaitMs(0, T0 + std::chrono::hours(1)), 0u);
  EXPECT_EQ(pace.WaitMs(http::TRatePace::kMinBurstBytes, T0 + std::chrono::hours(1)), 0u);
  EXPECT_EQ(pace.WaitMs(http::TRatePace::kMinBurstBytes + 100, T0 + std::chrono::hours(1)), 1000u);
}

TEST(RatePace, NoRateNeverWaits) {
  http::TRatePace pace;
  pace.Start(0, T0, 0);
  EXPECT_FALSE(pace.On());
  EXPECT_EQ(pace.WaitMs(std::int64_t{1} << 40, T0), 0u);
}

TEST(RatePace, AReaderThatWaitsAsToldHoldsTheAverage) {
  // Reads of 8 KiB whenever the schedule allows, the clock moved on by each wait and by a
  // late timer's extra millisecond: five seconds of it hold the rate within one read.
  for (const std::uint64_t rate : {200u * 1024u, 2u * 1024u * 1024u, 3000u}) {
    http::TRatePace pace;
    pace.Start(rate, T0, 0);
    auto now = T0;
    std::int64_t taken = 0;
    const auto end = T0 + std::chrono::seconds(5);
    while (now < end) {
      const std::uint32_t wait = pace.WaitMs(taken, now);
      if (wait == 0) {
        taken += 8192;
      } else {
        now += milliseconds(wait + 1);
      }
    }
    const double expected = static_cast<double>(rate) * 5;
    EXPECT_LE(static_cast<double>(taken), expected + 8192) << rate;
    EXPECT_GE(static_cast<double>(taken), expected * 0.97 - 8192) << rate;
  }
}

}  // namespace
