// The byte-string helpers shared by every layer: case folded for ASCII letters only, and the
// small checks built on them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "net/SocksLevel.h"
#include "platform/AsciiText.h"
#include "platform/ExceptionText.h"
#include "platform/UniqueFd.h"

using namespace platform;

namespace {

// The four marks sit one step outside the letter ranges: @ and [ around A to Z, ` and { around a
// to z. A range check off by one would show here, since adding 0x20 turns @ (0x40) into ` (0x60)
// and [ (0x5B) into { (0x7B).
TEST(AsciiText, FoldsOnlyAsciiLetters) {
  // Latin-1 capitals, UTF-8 bytes and punctuation next to the letters stay as they are.
  const std::string mixed = "Content-TYPE: \xC4\xD6 \xC3\x84 [@`{]";
  EXPECT_EQ(ascii::LowerCase(mixed), "content-type: \xC4\xD6 \xC3\x84 [@`{]");
  EXPECT_EQ(ascii::UpperCase(mixed), "CONTENT-TYPE: \xC4\xD6 \xC3\x84 [@`{]");
}

TEST(AsciiText, ComparisonsWithoutCase) {
  struct Case {
    std::string_view Text, Other;
    bool Equal, Prefix;
  } cases[] = {
      {"HTTP", "http", true, true},
      {"Https://host", "https://", false, true},
      {"http", "https", false, false},
      {"", "", true, true},
      {"x", "", false, true},
      {"\xC4", "\xE4", false, false},  // Latin-1 A-umlaut in both cases: not ASCII
      {"@", "`", false, false},        // just before "A" and just before "a"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text) + " / " + std::string(c.Other));
    EXPECT_EQ(ascii::EqualsNoCase(c.Text, c.Other), c.Equal);
    EXPECT_EQ(ascii::StartsWithNoCase(c.Text, c.Other), c.Prefix);
  }
  // Unlike StartsWithNoCase, this check is exact about case. The last of the three has a text
  // shorter than the prefix, which must be a plain false without reading past its end.
  EXPECT_TRUE(ascii::StartsWith("HTTP/1.0 200", "HTTP/"));
  EXPECT_FALSE(ascii::StartsWith("http/1.0 200", "HTTP/"));
  EXPECT_FALSE(ascii::StartsWith("HT", "HTTP/"));
}

TEST(AsciiText, TrimsBlanksAndControlsOrAChosenSet) {
  // Trimming at the back takes the space and 0x1F, then stops at 0x7F, which does not count as a
  // control here. The 0x7F therefore stays although blanks stood behind it.
  EXPECT_EQ(ascii::TrimBlanks(" \t\r\n\x01 socks.example \x7f\x1f "), "socks.example \x7f");
  EXPECT_EQ(ascii::TrimBlanks(" \t "), "");
  EXPECT_EQ(ascii::TrimBlanks("\xA0x\xA0"), "\xA0x\xA0");  // a byte above 127 is no blank
  // The caller's set replaces the default one: \r is not in it, so trimming from the back takes
  // the tab and the space and stops at the \r.
  EXPECT_EQ(ascii::TrimmedView(" \tkey\r \t", " \t"), "key\r");
  EXPECT_EQ(ascii::TrimmedView(" \t ", " \t"), "");
}

TEST(AsciiText, DecimalIntegersWithinTheirBoundsAndNothingElse) {
  constexpr std::int64_t kLow = INT64_MIN, kHigh = INT64_MAX;
  struct Case {
    std::string_view Text;
    // Both bounds are inclusive: the largest and smallest 64-bit values parse when they are
    // themselves the limits.
    std::int64_t Min, Max;
    std::optional<std::int64_t> Value;
  } cases[] = {
      {"0", kLow, kHigh, 0},
      {"+42", kLow, kHigh, 42},
      {"-42", kLow, kHigh, -42},
      {"9223372036854775807", kLow, kHigh, kHigh},
      {"-9223372036854775808", kLow, kHigh, kLow},
      {"9223372036854775808", kLow, kHigh, std::nullopt},  // one past the largest
      {"-9223372036854775809", kLow, kHigh, std::nullopt},
      {"2147483648", INT32_MIN, INT32_MAX, std::nullopt},  // in range of the type, not the caller
      {"-5", 0, 10, std::nullopt},
      {"", kLow, kHigh, std::nullopt},
      {"+", kLow, kHigh, std::nullopt},
      {"+-5", kLow, kHigh, std::nullopt},
      {" 5", kLow, kHigh, std::nullopt},  // blanks are the caller's to allow
      {"5 ", kLow, kHigh, std::nullopt},
      {"0x10", kLow, kHigh, std::nullopt},
      {"1e3", kLow, kHigh, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text));
    // Comparing optionals keeps a parsed 0 apart from a refusal, which is nullopt.
    EXPECT_EQ(ascii::ParseDecimal(c.Text, c.Min, c.Max), c.Value);
  }
}

// A lower-case "4a" comes back in the one spelling "4A", so callers can compare the result
// directly. Anything unknown gives "", the same answer as for an empty input; there is no trimming
// and no search inside a longer text.
TEST(SocksLevel, TheThreeLevelsAndNothingElse) {
  struct Case {
    std::string_view Given, Level;
  } cases[] = {
      {"4", "4"}, {"4A", "4A"}, {"4a", "4A"}, {"5", "5"}, {"", ""},
      {"4b", ""}, {" 5", ""},   {"5 ", ""},   {"45", ""}, {"socks5", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Given));
    EXPECT_EQ(net::SocksLevelOf(c.Given), c.Level);
  }
}

TEST(ExceptionText, TheMessageOrTheFallback) {
  // Calls the function inside catch (...), because it reads the exception being handled at that
  // moment. The lambda's return type is deduced, so both returns have to be std::string.
  auto textOf = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return CurrentExceptionText("fallback");
    }
    return std::string("nothing thrown");
  };
  EXPECT_EQ(textOf([] { throw std::runtime_error("Cannot open file x"); }), "Cannot open file x");
  // An exception with an empty message, and a thrown value that is no std::exception, such as 42,
  // both give the fallback.
  EXPECT_EQ(textOf([] { throw std::runtime_error(""); }), "fallback");
  EXPECT_EQ(textOf([] { throw 42; }), "fallback");
  EXPECT_EQ(CurrentExceptionText("outside a catch"), "outside a catch");
}

TEST(TUniqueFd, OwnsOneDescriptorAndReportsAnExplicitClose) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  {
    TUniqueFd read(fds[0]);
    TUniqueFd write(fds[1]);
    TUniqueFd moved(std::move(write));
    // The move must leave its source empty; otherwise both owners would close the same number, and
    // the second close could hit a descriptor opened meanwhile.
    EXPECT_FALSE(write.Valid());
    EXPECT_EQ(moved.Get(), fds[1]);
    EXPECT_TRUE(moved.Close());
    EXPECT_FALSE(moved.Valid());
    EXPECT_TRUE(moved.Close()) << "closing nothing is no failure";
    // F_GETFD fails on a number that is not open. This holds as proof only while nothing opens a
    // descriptor in between, since the system hands out the lowest free number again.
    EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1) << "closed by Close";
  }
  // Stands outside the inner block because the read end has no explicit Close: its owner's
  // destructor closes it at the brace.
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "closed with its owner";
}

}  // namespace
