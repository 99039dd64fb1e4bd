// --limit-rate on the command line: get and put still move the whole file through the paced
// engine, the log names the limit, and a value that is no rate is a usage error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CliFixture.h"

namespace {

using namespace clitest;
using support::ReplyStep;
using support::ScriptedReply;

TEST_F(CommandLineTest, LimitRatePacesGetAndPutWithoutLosingAByte) {
  // 200 KiB at 4 MiB/s: about 50 ms, paused many times.
  const std::uint64_t size = 200 * 1024;
  ScriptedReply document = ScriptedReply::Pieces(
      {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"});
  document.Then(ReplyStep{ReplyStep::Kind::SendPattern, {}, size, 0});
  Server.Add(document);
  const CliOutcome got = Run({"get", Server.Url("/doc"), LocalFile, "--limit-rate", "4M"});
  EXPECT_EQ(got.Status, 0) << got.Err;
  EXPECT_TRUE(Has(got.Err, "Rate limit: 4194304 bytes per second\n")) << got.Err;
  EXPECT_TRUE(PeerReadFile(LocalFile) == support::PatternBytes(size));

  ScriptedReply stored = ScriptedReply::Canned("HTTP/1.0 201 Created\r\nContent-Length: 0\r\n\r\n");
  stored.CheckPatternBody = true;
  stored.KeepBody = false;
  Server.Add(stored);
  const CliOutcome put = Run({"put", Server.Url("/up"), LocalFile, "--limit-rate=4M"});
  EXPECT_EQ(put.Status, 0) << put.Err;
  ASSERT_EQ(Server.Requests().size(), 2u);
  EXPECT_EQ(Server.Requests().back().BodyLength, size);
  EXPECT_TRUE(Server.Requests().back().BodyMatches);
}

TEST_F(CommandLineTest, LimitRateThatIsNoRateIsAUsageError) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--limit-rate", "fast"},
                                               {"--limit-rate=10X"},
                                               {"--limit-rate", "-5"},
                                               {"--limit-rate="}}) {
    const CliOutcome outcome = Run({"get", Server.Url("/doc"), LocalFile, args[0],
                                    args.size() > 1 ? args[1] : std::string("-q")});
    EXPECT_EQ(outcome.Status, 2) << args[0];
    EXPECT_TRUE(Has(outcome.Err, "--limit-rate")) << outcome.Err;
  }
  EXPECT_EQ(Server.Connections(), 0);
}

}  // namespace
