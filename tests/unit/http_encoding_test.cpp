/*
 * Checks the base64 encoder and the HTTP date formatter against tables of known results. For
 * base64, longer inputs are also turned back by a small decoder written here, so the encoder is
 * not measured against itself. For dates, a helper builds the day number from a day and a time,
 * and further cases walk through the weekday and month names and step just past both ends of the
 * calendar, where the result must be empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "http/HttpEncoding.h"

namespace {

TEST(EncodeBase64, Rfc4648Vectors) {
  const struct {
    const char* In;
    const char* Out;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeBase64(c.In), c.Out) << "\"" << c.In << "\"";
}

// A byte above 127 must not be sign-extended when it is shifted: 0xFF splits into 63 and 48, which
// are "/" and "w". Inputs holding a zero byte are built with an explicit length, as a plain
// literal would end at it.
TEST(EncodeBase64, BytesAreUnsigned) {
  const struct {
    std::string In;
    const char* Out;
  } cases[] = {
      {std::string(1, '\0'), "AA=="},   {std::string(3, '\0'), "AAAA"}, {"\xff", "/w=="},
      {"\xff\xff\xff", "////"},         {"\xfb\xff", "+/8="},           {"\x80\x7f", "gH8="},
      {std::string("a\0b", 3), "YQBi"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeBase64(c.In), c.Out);
}

// A decoder of our own to check every byte value and every padding length.
std::string DecodeBase64(const std::string& s) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    if (c == '=') break;
    // Each character adds six bits at the low end; old bits run off the top of the unsigned value
    // harmlessly, as they have been written out already. For "Zg==", 25 and 32 make 1632 with 12
    // bits held; 1632 >> 4 is 102, the letter f, and the four bits left over are padding.
    bits = bits << 6 | static_cast<std::uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

TEST(EncodeBase64, LongInputRoundTripsWithoutLineBreaks) {
  std::string in;
  // 7 and 256 share no factor, so the first 256 steps already give all 256 byte values.
  for (int i = 0; i < 1000; ++i) in += static_cast<char>(i * 7 % 256);
  // Lengths 0 to 10 are taken one by one to meet each padding case, then in steps of 97 up to 980.
  for (std::size_t len = 0; len <= in.size(); len += len < 10 ? 1 : 97) {
    const std::string part = in.substr(0, len);
    const std::string out = EncodeBase64(part);
    // Four characters for each started group of three bytes: 3 bytes give 4 characters, 4 bytes
    // give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(out.size(), (len + 2) / 3 * 4) << len;
    EXPECT_EQ(out.find_first_of("\r\n"), std::string::npos) << len;
    EXPECT_EQ(DecodeBase64(out), part) << len;
  }
}

// Date-times count days from 30 December 1899; the fraction is the time of day.
double At(double day, int h, int m, double s) {
  // Fits days from 0 up, for example 36526 and 12:00 give 36526.5. Before day 0 the sum would be
  // wrong: -1 and 06:00 give -0.75, while 06:00 on 29 December 1899 is written -1.25.
  return day + (h * 3600 + m * 60 + s) / 86400.0;
}

// Most times of day have no exact double, so simply cutting the fraction could turn 12:00:01 into
// 12:00:00. The formatter has to absorb that error and still drop a true 0.999 of a second.
TEST(FormatHttpDate, FormatsDateAndTime) {
  const struct {
    double D;
    const char* Expected;
  } cases[] = {
      {36526.0, "Sat, 01 Jan 2000 00:00:00"},
      {0.0, "Sat, 30 Dec 1899 00:00:00"},
      {25569.0, "Thu, 01 Jan 1970 00:00:00"},
      {At(36526, 12, 0, 0), "Sat, 01 Jan 2000 12:00:00"},
      {At(36526, 12, 0, 1), "Sat, 01 Jan 2000 12:00:01"},
      {At(36526, 23, 59, 59), "Sat, 01 Jan 2000 23:59:59"},
      {At(36526, 9, 5, 7), "Sat, 01 Jan 2000 09:05:07"},
      // Fractions of a second are dropped, not rounded up.
      {At(36526, 0, 0, 1.9), "Sat, 01 Jan 2000 00:00:01"},
      {At(36526, 23, 59, 59.999), "Sat, 01 Jan 2000 23:59:59"},
      {45351.0, "Thu, 29 Feb 2024 00:00:00"},
      // Negative values: whole days back, the fraction still the time of day.
      {-1.0, "Fri, 29 Dec 1899 00:00:00"},
      {-1.25, "Fri, 29 Dec 1899 06:00:00"},
      {-0.5, "Sat, 30 Dec 1899 12:00:00"},
      {-693593.0, "Mon, 01 Jan 0001 00:00:00"},
      {At(2958465, 23, 59, 59), "Fri, 31 Dec 9999 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHttpDate(c.D), c.Expected) << c.D;
}

TEST(FormatHttpDate, EveryWeekdayAndMonthName) {
  // Starts with Friday because day 45352 is 1 March 2024, a Friday. The first seven characters
  // hold the weekday and the day, as in "Fri, 01".
  const char* const days[] = {"Fri", "Sat", "Sun", "Mon", "Tue", "Wed", "Thu"};
  for (int i = 0; i < 7; ++i)  // 1 to 7 March 2024
    EXPECT_EQ(FormatHttpDate(45352.0 + i).substr(0, 7),
              std::string(days[i]) + ", 0" + std::to_string(i + 1))
        << i;

  const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The eleven characters from position 5 skip the weekday, its comma and the space, which leaves
  // "15 Jan 2023".
  const double fifteenths[] = {44941, 44972, 45000, 45031, 45061, 45092,
                               45122, 45153, 45184, 45214, 45245, 45275};  // 15th of 2023
  for (int m = 0; m < 12; ++m)
    EXPECT_EQ(FormatHttpDate(fifteenths[m]).substr(5, 11),
              std::string("15 ") + months[m] + " 2023");
}

// The range must be checked before the value becomes an integer, since converting NaN, an infinity
// or 1e300 is undefined in C++. 2958466 and -693594 lie one day outside the first and last dates
// accepted above.
TEST(FormatHttpDate, ValuesOutsideTheCalendarGiveNothing) {
  const double cases[] = {
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      2958466.0,  // 1 January 10000
      -693594.0,  // 31 December of the year 0
      1e300,
  };
  for (double d : cases) EXPECT_EQ(FormatHttpDate(d), "") << d;
}

}  // namespace
