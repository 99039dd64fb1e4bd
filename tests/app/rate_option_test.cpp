// --limit-rate's values: bytes per second with curl's 1024-based suffixes, and the
// values refused with the reason.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/CommandLine.h"
#include "app/CommandLineRate.h"

namespace {

// 1.5M is 1.5 * 1048576 = 1572864. 1.0001K would be 1024.1024 and is cut to 1024, whereas 0.4 goes
// up to 1 because 0 stands for no limit. Leading zeros do not mean octal: 007K is 7 * 1024.
TEST(RateOption, TakesBytesPerSecondWithSuffixes) {
  const struct {
    const char* text;
    std::uint64_t bytes;
  } cases[] = {
      {"51200", 51200},  {"0", 0},           {"100K", 102400},  {"100k", 102400}, {"2M", 2097152},
      {"2m", 2097152},   {"1G", 1073741824}, {"1.5M", 1572864}, {"0.5K", 512},    {".5K", 512},
      {"1.0001K", 1024}, {"0.4", 1},  // a fraction of a byte is one, not no limit
      {"007K", 7168},
  };
  for (const auto& c : cases) {
    // 99 is no expected result, so a parser that forgets to set the value is caught.
    std::uint64_t bytes = 99;
    EXPECT_EQ(ParseRate(c.text, bytes), "") << c.text;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST(RateOption, RefusesWhatIsNoRate) {
  // Signs, blanks, exponents, hexadecimal, a decimal comma and a second suffix letter are all
  // refused, and so is a number without digits on both sides of a final point.
  for (const char* text : {"", "K", "-1", "+5", "1.", "1.2.3", "10X", "10KB", "1e6", " 10", "10 K",
                           "0x10", "1,5M", "10KK", "1.0000000001"}) {
    std::uint64_t bytes = 99;
    const std::string problem = ParseRate(text, bytes);
    EXPECT_NE(problem.find("--limit-rate needs bytes per second"), std::string::npos) << text;
    EXPECT_NE(problem.find(std::string("'") + text + "'"), std::string::npos) << text;
    // A refused text must leave the caller's value untouched.
    EXPECT_EQ(bytes, 99u) << text;
  }
  // The first exceeds 64 bits; 2000000G is about 2.1e15 and would fit, so the accepted maximum
  // lies below that of the type.
  for (const char* text : {"99999999999999999999", "2000000G"}) {
    std::uint64_t bytes = 99;
    EXPECT_NE(ParseRate(text, bytes).find("too large"), std::string::npos) << text;
  }
}

TEST(RateOption, ReachesTheOptionsInBothSpellingsAndABadValueIsAUsageError) {
  const TCliParseResult spaced = ParseCommandLine({"get", "http://h/f", "--limit-rate", "100K"});
  ASSERT_TRUE(spaced.Ok) << spaced.Error;
  EXPECT_EQ(spaced.Options.RateLimit, 102400u);
  const TCliParseResult joined = ParseCommandLine({"put", "http://h/f", "f", "--limit-rate=2M"});
  ASSERT_TRUE(joined.Ok) << joined.Error;
  EXPECT_EQ(joined.Options.RateLimit, 2097152u);
  // Without the option the limit reads 0, the same as an explicit 0.
  const TCliParseResult none = ParseCommandLine({"head", "http://h/f"});
  ASSERT_TRUE(none.Ok);
  EXPECT_EQ(none.Options.RateLimit, 0u);
  const TCliParseResult bad = ParseCommandLine({"get", "http://h/f", "--limit-rate", "fast"});
  EXPECT_FALSE(bad.Ok);
  EXPECT_NE(bad.Error.find("'fast'"), std::string::npos);
  // The option comes last here, with no value after it.
  EXPECT_FALSE(ParseCommandLine({"get", "http://h/f", "--limit-rate"}).Ok);
}

}  // namespace
