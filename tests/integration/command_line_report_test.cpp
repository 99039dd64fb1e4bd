// What the command line sends of the user's own (-H) and what it tells about a transfer once
// it is over: the "Timing:" line and -w/--write-out, checked by parsing its JSON.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/Loopback.h"

namespace {

using namespace clitest;
using support::ScriptedReply;

bool Sent(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool SentNamed(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

TEST_F(CommandLineTest, HeaderLinesAreAddedReplacedAndRemoved) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> sent;
    std::vector<std::string> notSent;  // starts of lines the request must not have
  } cases[] = {
      {"one added", {"-H", "X-Probe: 1"}, {"X-Probe: 1", "Accept: */*"}, {}},
      {"two of one name", {"-H", "X-A: 1", "--header=X-A: 2"}, {"X-A: 1", "X-A: 2"}, {}},
      {"Host replaced: a virtual host by address",
       {"-H", "Host: vhost.example"},
       {"Host: vhost.example"},
       {"Host: 127.0.0.1"}},
      {"a default replaced", {"-HAccept: text/plain"}, {"Accept: text/plain"}, {"Accept: */*"}},
      {"a default removed", {"-H", "User-Agent:"}, {"Accept: */*"}, {"User-Agent"}},
      {"-H wins over -A", {"-A", "a/1", "-H", "User-Agent: b/2"}, {"User-Agent: b/2"}, {}},
  };
  std::size_t request = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    std::vector<std::string> args{"get", Server.Url("/doc"), LocalFile};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliOutcome outcome = Run(args);
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    ASSERT_EQ(Server.Requests().size(), request + 1);
    const std::vector<std::string> sent = Server.Requests().at(request++).Lines();
    for (const std::string& line : c.sent) EXPECT_TRUE(Sent(sent, line)) << line;
    for (const std::string& start : c.notSent) EXPECT_FALSE(SentNamed(sent, start)) << start;
    // The log shows the lines as they went.
    for (const std::string& line : c.sent) EXPECT_TRUE(Has(outcome.Err, "cmd> " + line + "\n"));
  }
}

TEST_F(CommandLineTest, AHeaderThatIsNoOneLineIsAUsageError) {
  const struct {
    const char* name;
    std::string header;
    std::string message;
  } cases[] = {
      {"a line feed", "X-A: 1\nX-B: 2", "holds a line break or NUL"},
      {"a carriage return", "X-A: 1\rGET /x", "holds a line break or NUL"},
      {"no colon", "X-A 1", "-H needs 'Name: value'"},
      {"no name", ": 1", "-H needs 'Name: value'"},
      {"a blank in the name", "X A: 1", "-H needs 'Name: value'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliOutcome outcome = Run({"get", Server.Url("/doc"), LocalFile, "-H", c.header});
    EXPECT_EQ(outcome.Status, 2);
    EXPECT_TRUE(Has(outcome.Err, c.message)) << outcome.Err;
  }
  EXPECT_EQ(Server.Connections(), 0);
  EXPECT_FALSE(std::filesystem::exists(LocalFile));
}

TEST_F(CommandLineTest, AnAuthorizationHeaderIsMaskedAndStaysWithItsHost) {
  ScriptedHttpServer other;
  other.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: " + other.Url("/there") +
                                   "\r\nContent-Length: 0\r\n\r\n"));
  const CliOutcome outcome =
      Run({"get", Server.Url("/doc"), LocalFile, "-H", "Authorization: Bearer t0ken", "-H",
           "Cookie: s=1", "-H", "Host: vhost.example", "-H", "X-Probe: 1"});
  ASSERT_EQ(outcome.Status, 0) << outcome.Err;
  const std::vector<std::string> first = Server.Requests().at(0).Lines();
  EXPECT_TRUE(Sent(first, "Authorization: Bearer t0ken"));
  EXPECT_TRUE(Sent(first, "Cookie: s=1"));
  EXPECT_TRUE(Sent(first, "Host: vhost.example"));
  // Another host gets the lines of no other, and its own Host.
  const std::vector<std::string> second = other.Requests().at(0).Lines();
  EXPECT_FALSE(SentNamed(second, "Authorization"));
  EXPECT_FALSE(SentNamed(second, "Cookie"));
  EXPECT_TRUE(Sent(second, "Host: 127.0.0.1:" + other.PortText()));
  EXPECT_TRUE(Sent(second, "X-Probe: 1"));
  EXPECT_FALSE(Has(outcome.Err, "t0ken"));
  EXPECT_TRUE(Has(outcome.Err, "cmd> Authorization: Bearer ********\n"));
}

TEST_F(CommandLineTest, WriteOutReportsTheTransferAsJsonAndVariables) {
  ScriptedHttpServer other;
  other.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"));
  Server.Add(ScriptedReply::Canned("HTTP/1.0 302 Found\r\nLocation: " + other.Url("/there") +
                                   "\r\nContent-Length: 0\r\n\r\n"));
  const CliOutcome outcome =
      Run({"get", "http://alice:s3cret@127.0.0.1:" + Server.PortText() + "/doc", LocalFile, "-q",
           "-w", "%{http_code} %{size_download} %{num_redirects}\\n%{json}\\n"});
  ASSERT_EQ(outcome.Status, 0) << outcome.Err;
  const std::vector<std::string> lines = Lines(outcome.Out);
  ASSERT_EQ(lines.size(), 2u) << outcome.Out;
  EXPECT_EQ(lines[0], "200 5 1");
  const nlohmann::json json = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(json["http_code"], 200);
  EXPECT_EQ(json["size_download"], 5);
  EXPECT_EQ(json["size_upload"], 0);
  EXPECT_EQ(json["num_redirects"], 1);
  EXPECT_EQ(json["exitcode"], 0);
  EXPECT_EQ(json["url_effective"], other.Url("/there"));
  EXPECT_EQ(json["time_appconnect"], 0.0);
  // The steps in their order, each counted from the start.
  const double lookup = json["time_namelookup"], connect = json["time_connect"],
               first = json["time_starttransfer"], total = json["time_total"];
  EXPECT_GT(lookup, 0.0);
  EXPECT_LE(lookup, connect);
  EXPECT_LE(connect, first);
  EXPECT_LE(first, total);
  EXPECT_GE(json["speed_download"].get<double>(), 0.0);
}

TEST_F(CommandLineTest, WriteOutAndTheTimingLineAfterAFailure) {
  support::RefusingPort refusing;
  const CliOutcome outcome =
      Run({"get", "http://127.0.0.1:" + refusing.PortText() + "/doc", LocalFile, "-w", "%{json}"});
  EXPECT_EQ(outcome.Status, 4) << outcome.Err;
  const nlohmann::json json = nlohmann::json::parse(outcome.Out);
  EXPECT_EQ(json["http_code"], 0);
  EXPECT_EQ(json["exitcode"], 4);
  EXPECT_EQ(json["time_starttransfer"], 0.0);
  EXPECT_GT(json["time_total"].get<double>(), 0.0);
  // The log names only the steps that happened.
  const std::string& timing = outcome.Timing;
  EXPECT_EQ(timing.rfind("Timing: lookup ", 0), 0u) << outcome.Err;
  EXPECT_FALSE(Has(timing, "first byte")) << timing;
  EXPECT_TRUE(Has(timing, ", total ")) << timing;
}

TEST_F(CommandLineTest, AnUnknownWriteOutVariableIsAUsageError) {
  const CliOutcome outcome =
      Run({"get", Server.Url("/doc"), LocalFile, "-w", "%{http_code} %{time_redirect}"});
  EXPECT_EQ(outcome.Status, 2);
  EXPECT_TRUE(Has(outcome.Err, "--write-out knows no variable '%{time_redirect}'")) << outcome.Err;
  EXPECT_EQ(Server.Connections(), 0);
}

}  // namespace
