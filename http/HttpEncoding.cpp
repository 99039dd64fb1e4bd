/*
 * Builds text for request header values with two independent functions that share no state. One
 * packs bytes into padded Base64; the other turns a day count into a calendar date and time of
 * day, answering an empty string for values outside its range.
 */
#include "http/HttpEncoding.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>

std::string EncodeBase64(const std::string& S) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((S.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= S.size(); i += 3) {
    // Going through unsigned char keeps a byte of 0x80 or more from sign-extending over its
    // neighbours in the group.
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(S[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<unsigned char>(S[i + 1]))
                                    << 8 |
                                static_cast<unsigned char>(S[i + 2]);
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    out += kAlphabet[group >> 6 & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  const std::size_t left = S.size() - i;
  if (left > 0) {
    // Missing bytes count as zero bits: a lone "M" (0x4D) gives indexes 19 and 16, so "TQ==".
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(S[i])) << 16;
    if (left == 2) group |= static_cast<std::uint32_t>(static_cast<unsigned char>(S[i + 1])) << 8;
    out += kAlphabet[group >> 18 & 0x3F];
    out += kAlphabet[group >> 12 & 0x3F];
    out += left == 2 ? kAlphabet[group >> 6 & 0x3F] : '=';
    out += '=';
  }
  return out;
}

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// 30 December 1899 counted from 1 January 1970.
constexpr std::int64_t kEpochOffsetDays = -25'569;
// 1 January 0001 and 31 December 9999 as day numbers of the convention.
constexpr double kFirstDay = -693'593.0;
constexpr double kDayAfterLast = 2'958'466.0;

}  // namespace

std::string FormatHttpDate(double D) {
  // The lower bound is one day early because fractions count away from zero: -693593.75 is still 1
  // January 0001, at 18:00.
  if (!std::isfinite(D) || D <= kFirstDay - 1.0 || D >= kDayAfterLast) return {};

  // Rounded to the millisecond first, so that 12:00:01 stored as
  // 0.50001157407... does not come out as 12:00:00. A negative value counts
  // its whole days towards the past, while the fraction is still the time of
  // day: -1.25 is 29 December 1899, 06:00.
  const auto totalMs = static_cast<std::int64_t>(std::llround(D * kMsPerDay));
  const std::int64_t day = totalMs / kMsPerDay;
  // The remainder of a negative number would be negative, so the magnitude is taken first.
  const std::int64_t msOfDay = (totalMs < 0 ? -totalMs : totalMs) % kMsPerDay;

  const std::chrono::sys_days date{std::chrono::days{day + kEpochOffsetDays}};
  const std::chrono::year_month_day ymd{date};
  const int year = static_cast<int>(ymd.year());
  // Rounding can carry a value just inside the bounds into year 0 or 10000.
  if (year < 1 || year > 9999) return {};
  const unsigned month = static_cast<unsigned>(ymd.month());
  const unsigned weekday = std::chrono::weekday{date}.iso_encoding();  // Monday = 1

  static constexpr char kDays[] = "MonTueWedThuFriSatSun";
  static constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const int seconds = static_cast<int>(msOfDay / 1000);
  char buf[64];
  // The precision in %.3s cuts one name out of the joined table: Saturday is 6, so offset 15.
  std::snprintf(buf, sizeof buf, "%.3s, %2.2u %.3s %4.4d %2.2d:%2.2d:%2.2d",
                kDays + (weekday - 1) * 3, static_cast<unsigned>(ymd.day()),
                kMonths + (month - 1) * 3, year, seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}
