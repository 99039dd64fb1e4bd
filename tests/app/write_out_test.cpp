// The -w/--write-out text and the "Timing:" line, from a timing record made by hand.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/CommandLineWriteOut.h"

namespace {

// Times are microseconds since the start, each step marked when it ended, so 1300 for the
// connection includes the 1000 of the lookup. The address holds quotes and a backslash to test the
// JSON escaping.
TWriteOutValues Sample() {
  TWriteOutValues v;
  v.HttpCode = 206;
  v.SizeDownload = 2000000;
  v.SizeUpload = 7;
  v.Timing.LookupDone = 1000;
  v.Timing.Connected = 1300;
  v.Timing.TlsDone = 5300;
  v.Timing.RequestSent = 5400;
  v.Timing.FirstByte = 17400;
  v.Timing.LastByte = 990000;
  v.Timing.Total = 1000000;
  v.Timing.Redirects = 2;
  v.UrlEffective = "http://h:8080/a \"b\"\\";
  v.ExitCode = 0;
  return v;
}

// The speed is 2000000 bytes over the total of 1 s; measured to LastByte (0.99 s) it would be
// 2020202. In the format a backslash followed by n or t becomes the control character, %% becomes
// one percent sign, and an unknown escape stays as written.
TEST(WriteOut, EachVariableAndTheEscapes) {
  const struct {
    const char* format;
    std::string expected;
  } cases[] = {
      {"%{http_code}", "206"},
      {"%{size_download} %{size_upload}", "2000000 7"},
      {"%{time_namelookup} %{time_connect} %{time_appconnect}", "0.001000 0.001300 0.005300"},
      {"%{time_starttransfer} %{time_total}", "0.017400 1.000000"},
      {"%{speed_download}", "2000000"},
      {"%{url_effective}", "http://h:8080/a \"b\"\\"},
      {"%{num_redirects} %{exitcode}", "2 0"},
      {"code=%{http_code}\\n\\t100%%\\\\", "code=206\n\t100%\\"},
      {"\\x and % alone stay", "\\x and % alone stay"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(CheckWriteOut(c.format), "");
    EXPECT_EQ(FormatWriteOut(c.format, Sample()), c.expected);
  }
}

TEST(WriteOut, NoAnswerAndStepsThatDidNotHappen) {
  // Connected stays 0, which marks a step that never happened and prints as 0.000000.
  TWriteOutValues v;
  v.Timing.LookupDone = 500;
  v.Timing.Total = 2000;
  v.ExitCode = 4;
  EXPECT_EQ(FormatWriteOut("%{http_code} %{time_connect} %{speed_download} %{exitcode}", v),
            "000 0.000000 0 4");
  const nlohmann::json json = nlohmann::json::parse(FormatWriteOut("%{json}", v));
  // The text pads a missing status to 000; JSON holds the plain number 0.
  EXPECT_EQ(json["http_code"], 0);
  EXPECT_EQ(json["exitcode"], 4);
}

TEST(WriteOut, JsonHoldsEveryVariable) {
  const nlohmann::json json = nlohmann::json::parse(FormatWriteOut("%{json}", Sample()));
  // The count makes a variable added to the JSON fail here until this test covers it.
  EXPECT_EQ(json.size(), 12u);
  EXPECT_EQ(json["http_code"], 206);
  EXPECT_EQ(json["size_download"], 2000000);
  EXPECT_EQ(json["size_upload"], 7);
  EXPECT_DOUBLE_EQ(json["time_namelookup"].get<double>(), 0.001);
  EXPECT_DOUBLE_EQ(json["time_connect"].get<double>(), 0.0013);
  EXPECT_DOUBLE_EQ(json["time_appconnect"].get<double>(), 0.0053);
  EXPECT_DOUBLE_EQ(json["time_starttransfer"].get<double>(), 0.0174);
  EXPECT_DOUBLE_EQ(json["time_total"].get<double>(), 1.0);
  EXPECT_EQ(json["speed_download"], 2000000);
  EXPECT_EQ(json["url_effective"], "http://h:8080/a \"b\"\\");
  EXPECT_EQ(json["num_redirects"], 2);
  EXPECT_EQ(json["exitcode"], 0);
}

TEST(WriteOut, UnknownVariablesAreRefused) {
  EXPECT_EQ(CheckWriteOut("%{http_code} %{nope}"), "--write-out knows no variable '%{nope}'");
  EXPECT_EQ(CheckWriteOut("%{http_code"), "--write-out has a '%{' without its '}'");
  // %% is taken first as a literal percent sign, so the braces after it are ordinary text.
  EXPECT_EQ(CheckWriteOut("%%{nope}"), "");
}

TEST(TimingLine, EachStepOnItsOwn) {
  // Here each step is a difference, unlike the running times of the variables: connect 1300 - 1000
  // = 300 us, TLS 5300 - 1300 = 4 ms, first byte 17400 - 5400 = 12 ms, counted from the sent
  // request. The rate is 1 GiB over the total of 1 s.
  EXPECT_EQ(TimingLine(Sample().Timing, 1073741824),
            "Timing: lookup 1 ms, connect 0.3 ms, TLS 4 ms, first byte 12 ms, total 1.00 s, "
            "1.00 GiB/s");
  // Steps left at 0 are omitted, and with no bytes received the rate is too.
  THttpTiming refused;
  refused.LookupDone = 200;
  refused.Total = 150000;
  EXPECT_EQ(TimingLine(refused, 0), "Timing: lookup 0.2 ms, total 0.15 s");
}

// Only the password and its colon go; user, host, port and path stay, and an address without a
// password comes back unchanged.
TEST(UrlWithoutPassword, LeavesTheUserOnly) {
  EXPECT_EQ(UrlWithoutPassword("http://alice:s3cret@h:80/x"), "http://alice@h:80/x");
  EXPECT_EQ(UrlWithoutPassword("http://alice@h/x"), "http://alice@h/x");
  EXPECT_EQ(UrlWithoutPassword("http://h/x"), "http://h/x");
}

}  // namespace
