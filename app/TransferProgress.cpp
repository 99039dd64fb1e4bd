/*
 * Turns byte counts and a replaceable clock into percent, rate and display text. Start resets the
 * count, the total and the clock; Restart drops only the count and the total, so Rate then divides
 * the new bytes by the time since Start.
 */
#include "app/TransferProgress.h"

#include <cstdio>

TTransferProgress::TTransferProgress(Clock clock) : Clock_(std::move(clock)) {}

void TTransferProgress::Start() {
  Started_ = Clock_();
  Updated_ = false;
  Running_ = true;
  Bytes_ = 0;
  Total_ = -1;
}

void TTransferProgress::Restart() {
  Bytes_ = 0;
  Total_ = -1;
}

int TTransferProgress::Percent() const {
  if (Total_ < 0) return -1;
  // Comes before the division: a total of zero counts as done, and bytes beyond the total stay at
  // 100.
  if (Total_ == 0 || Bytes_ >= Total_) return 100;
  return static_cast<int>(Bytes_ * 100 / Total_);
}

double TTransferProgress::Rate() const {
  const std::chrono::duration<double> elapsed = Clock_() - Started_;
  if (elapsed.count() <= 0) return 0;
  return static_cast<double>(Bytes_) / elapsed.count();
}

bool TTransferProgress::DueForUpdate() {
  const auto now = Clock_();
  // Start clears Updated_, so a stale LastUpdate_ cannot hold back the first refresh.
  if (Updated_ && now - LastUpdate_ < UpdateInterval) return false;
  Updated_ = true;
  LastUpdate_ = now;
  return true;
}

std::string TTransferProgress::AmountText() const {
  std::string text = FormatBytes(static_cast<double>(Bytes_));
  if (Total_ >= 0) {
    text +=
        " of " + FormatBytes(static_cast<double>(Total_)) + " (" + std::to_string(Percent()) + "%)";
  }
  return text;
}

std::string TTransferProgress::FormatBytes(double bytes) {
  static constexpr const char* Units[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(static_cast<long long>(bytes)) + " B";
  int unit = -1;
  // Stops at TiB, the last unit; 1536 takes one step to "1.5 KiB".
  while (bytes >= 1024 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", bytes, Units[unit]);
  return text;
}
