#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// Counts the bytes of a running transfer and tells how far it is and how fast it goes.
class TTransferProgress {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Displays are refreshed at most this often.
  static constexpr std::chrono::milliseconds UpdateInterval{100};

  explicit TTransferProgress(Clock clock = std::chrono::steady_clock::now);

  // A new transfer: nothing counted, total unknown (-1), the clock started.
  void Start();
  // A new response within the same transfer (a relocation): the count starts again.
  void Restart();
  void SetTotal(std::int64_t total) { Total_ = total; }
  void Add(std::int64_t bytes) {
    Bytes_ += bytes;
    LastByte_ = Clock_();
  }

  bool Running() const { return Running_; }
  void Stop() { Running_ = false; }

  std::int64_t Bytes() const { return Bytes_; }
  // -1 while unknown.
  std::int64_t Total() const { return Total_; }
  // Whole percent of the total, or -1 while the total is unknown.
  int Percent() const;
  // Bytes per second since the start; 0 before any time has passed.
  double Rate() const;
  // Time since the start, and since the last byte (or the start, before any byte).
  std::chrono::steady_clock::duration Elapsed() const { return Clock_() - Started_; }
  std::chrono::steady_clock::duration SinceLastByte() const {
    return Clock_() - std::max(Started_, LastByte_);
  }

  // True when a display should be refreshed now: the first time after a start, then at most
  // once per UpdateInterval.
  bool DueForUpdate();

  // "1.5 MiB of 3.0 MiB (50%), 750.0 KiB/s", or "1.5 MiB, 750.0 KiB/s" without a total.
  std::string Text() const { return AmountText() + ", " + RateText(); }
  // "1.5 MiB of 3.0 MiB (50%)", or "1.5 MiB" without a total.
  std::string AmountText() const;
  // "750.0 KiB/s".
  std::string RateText() const { return FormatBytes(Rate()) + "/s"; }

  // "512 B", "1.5 KiB", "3.0 MiB", "1.2 GiB".
  static std::string FormatBytes(double bytes);

 private:
  Clock Clock_;
  std::chrono::steady_clock::time_point Started_{};
  std::chrono::steady_clock::time_point LastUpdate_{};
  std::chrono::steady_clock::time_point LastByte_{};
  bool Updated_ = false;
  bool Running_ = false;
  std::int64_t Bytes_ = 0;
  std::int64_t Total_ = -1;
};
