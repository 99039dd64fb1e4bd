/*
 * Turns the text of a rate into whole bytes per second using integers only. The unit letter is
 * taken off first, the rest is split at the point, and both halves are checked for form and size
 * before they are converted, so that neither std::stoull nor the products can overflow.
 */
#include "app/CommandLineRate.h"

#include <algorithm>

namespace {

// True for an empty string too, which is why ParseRate tests for missing digits separately.
bool Digits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A limit no network reaches (1 PiB/s), which keeps the arithmetic far from overflowing.
constexpr std::uint64_t kMostBytes = std::uint64_t{1} << 50;

}  // namespace

std::string ParseRate(const std::string& text, std::uint64_t& bytesPerSecond) {
  const std::string usage =
      "--limit-rate needs bytes per second such as 51200, 100K, 2M or "
      "1.5M (K, M, G: 1024-based; 0 for none), not '" +
      text + "'";
  std::string number = text;
  std::uint64_t unit = 1;
  if (!number.empty()) {
    switch (number.back()) {
      case 'k':
      case 'K': unit = 1024; break;
      case 'm':
      case 'M': unit = 1024 * 1024; break;
      case 'g':
      case 'G': unit = 1024 * 1024 * 1024; break;
      default: break;
    }
    if (unit != 1) number.pop_back();
  }
  const std::size_t point = number.find('.');
  const std::string whole = number.substr(0, point);
  const std::string fraction =
      point == std::string::npos ? std::string() : number.substr(point + 1);
  // ".5" passes, but "5.", "K" and "" do not; a second point ends up in the fraction and fails
  // Digits.
  if (!Digits(whole) || !Digits(fraction) || (whole.empty() && fraction.empty()) ||
      (point != std::string::npos && fraction.empty()) || fraction.size() > 9)
    return usage;
  // Leading zeros do not count towards the 16 digits, a length that std::stoull always takes
  // without throwing.
  const std::size_t significant = whole.find_first_not_of('0');
  if (significant != std::string::npos && whole.size() - significant > 16)
    return "--limit-rate '" + text + "' is too large";
  const std::uint64_t wholeValue = whole.empty() ? 0 : std::stoull(whole);
  if (wholeValue > kMostBytes / unit) return "--limit-rate '" + text + "' is too large";
  // For "1.5M" the scale is 10 and the fraction (5 * 1048576 + 5) / 10 = 524288, which makes
  // 1572864 in all.
  std::uint64_t scale = 1;
  for (std::size_t i = 0; i < fraction.size(); ++i) scale *= 10;
  const std::uint64_t fractionValue = fraction.empty() ? 0 : std::stoull(fraction);
  // At most 10^9 * 2^30: no overflow.
  const std::uint64_t fractionBytes = (fractionValue * unit + scale / 2) / scale;
  std::uint64_t value = wholeValue * unit + fractionBytes;
  // "0.0001" rounds to 0, which would mean no limit at all.
  if (value == 0 && fractionValue != 0) value = 1;
  bytesPerSecond = value;
  return {};
}
