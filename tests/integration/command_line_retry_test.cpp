// --retry against a scripted server: the failures that may pass are tried again (each attempt
// logged, the delay waited on the message loop), the others end the program at once.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "CliFixture.h"

namespace {

using namespace clitest;
using support::ReplyStep;
using support::ScriptedReply;

ScriptedReply Reset() {
  ScriptedReply reply;
  reply.Then(ReplyStep{ReplyStep::Kind::Reset, {}, 0, 0});
  return reply;
}

ScriptedReply Status(const std::string& line) {
  return ScriptedReply::Canned("HTTP/1.0 " + line + "\r\nContent-Length: 4\r\n\r\npage");
}

ScriptedReply Document() {
  return ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\ndocument");
}

TEST_F(CommandLineTest, RetryTriesAgainOnlyAfterFailuresThatMayPass) {
  const struct {
    const char* name;
    std::vector<ScriptedReply> replies;
    std::vector<std::string> options;
    int status;
    int connections;
    std::vector<std::string> logged;  // lines standard error must hold
  } cases[] = {
      {"two resets, then the document",
       {Reset(), Reset(), Document()},
       {"--retry", "2", "--retry-delay", "0"},
       0,
       3,
       {"brindlewick: attempt 1 of 3 failed; trying again in 0 s",
        "brindlewick: attempt 2 of 3 failed; trying again in 0 s"}},
      {"a 503, then the document",
       {Status("503 Service Unavailable"), Document()},
       {"--retry=1", "--retry-delay=0.01"},
       0,
       2,
       {"brindlewick: attempt 1 of 2 failed; trying again in 0.01 s"}},
      {"the delay grows from a second by default",
       {Reset(), Document()},
       {"--retry", "3"},
       0,
       2,
       {"brindlewick: attempt 1 of 4 failed; trying again in 1 s"}},
      {"retries run out",
       {Reset(), Reset()},
       {"--retry", "1", "--retry-delay", "0"},
       4,
       2,
       {"brindlewick: attempt 1 of 2 failed; trying again in 0 s"}},
      {"a 404 is final",
       {Status("404 Not Found")},
       {"--retry", "3", "--retry-delay", "0"},
       8,
       1,
       {}},
      {"a 501 is final",
       {Status("501 Not Implemented")},
       {"--retry", "3", "--retry-delay", "0"},
       8,
       1,
       {}},
      {"a 505 is final",
       {Status("505 HTTP Version Not Supported")},
       {"--retry", "3", "--retry-delay", "0"},
       8,
       1,
       {}},
      {"a 401 is final",
       {Status("401 Unauthorized")},
       {"--retry", "3", "--retry-delay", "0"},
       6,
       1,
       {}},
      {"no retry without --retry", {Reset(), Document()}, {}, 4, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(LocalFile);
    std::filesystem::remove(LocalFile + ".part");
    ScriptedHttpServer server;
    for (const ScriptedReply& reply : c.replies) server.Add(reply);
    std::vector<std::string> args{"get", server.Url("/doc"), LocalFile};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliOutcome outcome = Run(args);
    EXPECT_EQ(outcome.Status, c.status) << outcome.Err;
    EXPECT_EQ(server.Connections(), c.connections);
    for (const std::string& line : c.logged) EXPECT_TRUE(Has(outcome.Err, line + "\n")) << line;
    if (c.logged.empty()) {
      EXPECT_FALSE(Has(outcome.Err, "trying again")) << outcome.Err;
    }
    if (c.status == 0) {
      EXPECT_EQ(PeerReadFile(LocalFile), "document");
      // What an earlier attempt left is gone once the document is whole.
      EXPECT_FALSE(std::filesystem::exists(LocalFile + ".part"));
    }
  }
}

TEST_F(CommandLineTest, RetrySendsTheWholeUploadAgain) {
  Dir.Write("up.txt", "payload");
  Server.Add(Reset());
  Server.Add(ScriptedReply::Canned("HTTP/1.0 201 Created\r\nContent-Length: 7\r\n\r\nstored\n"));
  const CliOutcome outcome = Run({"put", Server.Url("/up"), (Dir.Path() / "up.txt").string(),
                                  "--retry", "1", "--retry-delay", "0"});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  ASSERT_EQ(Server.Requests().size(), 2u);
  EXPECT_EQ(Server.Requests().back().Body, "payload");
}

TEST_F(CommandLineTest, RetryFromStandardInputSendsWhatWasReadFirst) {
  Dir.Write("in.txt", "from stdin");
  Server.Add(Status("503 Service Unavailable"));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 201 Created\r\nContent-Length: 3\r\n\r\nok\n"));
  CliStart start;
  start.Stdin = (Dir.Path() / "in.txt").string();
  const CliOutcome outcome =
      Run({"put", Server.Url("/up"), "-", "--retry", "1", "--retry-delay", "0", "-q"}, {}, start);
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  ASSERT_EQ(Server.Requests().size(), 2u);
  EXPECT_EQ(Server.Requests().back().Body, "from stdin");
}

TEST_F(CommandLineTest, CtrlCEndsTheWaitBeforeARetry) {
  Server.Add(Reset());
  CliProcess process({"get", Server.Url("/doc"), LocalFile, "--retry", "1", "--retry-delay", "600"},
                     WithEnv({}), Unset);
  ASSERT_TRUE(process.WaitForErr("trying again in 10 min\n"));
  process.Interrupt();
  const CliOutcome outcome = process.Wait();
  EXPECT_EQ(outcome.Status, 128 + SIGINT) << outcome.Err;
  EXPECT_EQ(Server.Connections(), 1);
}

TEST_F(CommandLineTest, RetryOptionsThatAreNoNumberAreUsageErrors) {
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--retry", "-1"},
                                                  {"--retry", "x"},
                                                  {"--retry", "99999"},
                                                  {"--retry-delay", "soon"}}) {
    std::vector<std::string> args{"get", Server.Url("/doc"), LocalFile};
    args.insert(args.end(), options.begin(), options.end());
    const CliOutcome outcome = Run(args);
    EXPECT_EQ(outcome.Status, 2) << options[1];
  }
  EXPECT_EQ(Server.Connections(), 0);
}

}  // namespace
