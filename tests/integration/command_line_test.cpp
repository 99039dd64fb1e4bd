// The headless front end, run as the built program against loopback servers: the window's
// log lines on standard error, its document lines on standard output, and the exit statuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "support/PeerTempDir.h"
#include "support/ScriptedHttpServer.h"

namespace {

using support::ReplyStep;
using support::ScriptedHttpServer;
using support::ScriptedReply;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t n) {
  return lines.size() < n ? lines : std::vector<std::string>(lines.end() - n, lines.end());
}

class CommandLineTest : public ::testing::Test {
 protected:
  PeerTempDir Dir{"brindle-cli"};
  ScriptedHttpServer Server;
  std::string LocalFile = (Dir.Path() / "local.bin").string();
  // No display, and a home of its own so that any settings written would show.
  std::vector<std::string> Env{"HOME=" + (Dir.Path() / "home").string(),
                               "XDG_CONFIG_HOME=" + (Dir.Path() / "home/.config").string()};
  std::vector<std::string> Unset{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};

  void SetUp() override {
    if (!std::filesystem::exists(BrindlewickProgram())) {
      GTEST_SKIP() << "the program is not built (" << BrindlewickProgram() << ")";
    }
    std::filesystem::create_directories(Dir.Path() / "home");
  }

  CliOutcome Run(std::vector<std::string> args, std::vector<std::string> extraEnv = {}) {
    std::vector<std::string> env = Env;
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return RunCli(args, env, Unset);
  }

  std::vector<std::string> LoggedRequest(std::size_t request = 0) const {
    std::vector<std::string> lines;
    for (const std::string& line : Server.Requests().at(request).Lines()) {
      lines.push_back("cmd> " + line);
    }
    lines.push_back("cmd> ");
    return lines;
  }
};

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(CommandLineTest, GetStoresTheDocumentAndLogsLikeTheWindow) {
  Server.Add(ScriptedReply::Pieces(
      {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n", "hello"}));
  const CliOutcome outcome = Run({"get", Server.Url("/doc.txt"), LocalFile});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(Lines(outcome.Err),
            Concat({{"Not using proxy"},
                    LoggedRequest(),
                    {"RequestDone Error = 0", "StatusCode = 200", "hdr>HTTP/1.0 200 OK",
                     "hdr>Content-Type: text/plain", "hdr>Content-Length: 5"}}));
  EXPECT_EQ(outcome.Out,
            "Content type is text/plain\nDocument stored in '" + LocalFile + "' Size=5\n");
  EXPECT_EQ(PeerReadFile(LocalFile), "hello");
  // Headless: no terminal, so no progress display; and no settings anywhere.
  EXPECT_EQ(outcome.Err.find('\x1b'), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "home"));
}

TEST_F(CommandLineTest, GetFailuresExitWithOne) {
  const struct {
    const char* name;
    std::string reply;  // empty: nothing listens
    std::vector<std::string> tail;
    std::string file;
  } cases[] = {
      {"server error",
       "HTTP/1.0 404 Not Found\r\n\r\nmissing",
       {"RequestDone Error = 0", "GET Failed !", "StatusCode   = 404", "ReasonPhrase = Not Found"},
       "missing"},
      {"no host",
       "",
       {"RequestDone Error = 10022", "GET Failed !", "StatusCode   = 404",
        "ReasonPhrase = can't resolve hostname to IP address"},
       ""},
  };
  for (const auto& c : cases) {
    std::string url = "";
    if (!c.reply.empty()) {
      Server.Add(ScriptedReply::Canned(c.reply));
      url = Server.Url("/x");
    }
    const CliOutcome outcome = Run({"get", url, LocalFile});
    EXPECT_EQ(outcome.Status, 1) << c.name;
    EXPECT_EQ(Tail(Lines(outcome.Err), 4), c.tail) << c.name;
    EXPECT_EQ(outcome.Out, "") << c.name;
    EXPECT_EQ(PeerReadFile(LocalFile), c.file) << c.name;
  }
}

TEST_F(CommandLineTest, PutUploadsTheFileAndPrintsTheReply) {
  Dir.Write("local.bin", "payload");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 201 Created\r\n\r\nfirst\r\nsecond"));
  const CliOutcome outcome = Run({"put", Server.Url("/up/local.bin"), LocalFile});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(Server.Requests().at(0).RequestLine(), "PUT /up/local.bin HTTP/1.0");
  EXPECT_EQ(Server.Requests().at(0).Body, "payload");
  EXPECT_EQ(outcome.Out, "first\nsecond\n");
  EXPECT_EQ(Tail(Lines(outcome.Err), 3),
            (std::vector<std::string>{"RequestDone Error = 0", "StatusCode = 201",
                                      "hdr>HTTP/1.0 201 Created"}));
}

TEST_F(CommandLineTest, PutWithAnEmptyReplyPrintsNothing) {
  Dir.Write("local.bin", "payload");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 204 No Content\r\n\r\n"));
  const CliOutcome outcome = Run({"put", Server.Url("/up"), LocalFile});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, "");
  EXPECT_EQ(Lines(outcome.Err).back(), "hdr>HTTP/1.0 204 No Content");
}

TEST_F(CommandLineTest, PutRefusedExitsWithOne) {
  Dir.Write("local.bin", "payload");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 403 Forbidden\r\n\r\n"));
  const CliOutcome outcome = Run({"put", Server.Url("/up"), LocalFile});
  EXPECT_EQ(outcome.Status, 1);
  EXPECT_EQ(
      Tail(Lines(outcome.Err), 3),
      (std::vector<std::string>{"PUT Failed !", "StatusCode   = 403", "ReasonPhrase = Forbidden"}));
}

TEST_F(CommandLineTest, LocalFileProblemsExitWithThree) {
  const std::string missingDir = (Dir.Path() / "no/such/dir/f").string();
  const struct {
    const char* command;
    std::string file;
    std::string message;
  } cases[] = {
      {"get", missingDir, "Cannot create file " + missingDir},
      {"put", LocalFile, "Cannot open file " + LocalFile},
  };
  for (const auto& c : cases) {
    const CliOutcome outcome = Run({c.command, Server.Url("/x"), c.file});
    EXPECT_EQ(outcome.Status, 3) << c.command;
    EXPECT_EQ(outcome.Err.rfind(c.message, 0), 0u) << outcome.Err;
    EXPECT_EQ(Lines(outcome.Err).size(), 1u) << outcome.Err;
    EXPECT_EQ(outcome.Out, "");
  }
  EXPECT_EQ(Server.Connections(), 0);
}

TEST_F(CommandLineTest, UsageErrorsExitWithTwoAndAOneLineHint) {
  const std::vector<std::vector<std::string>> cases = {
      {"fetch", "http://h/", "f"},
      {"get"},
      {"get", "http://h/"},
      {"get", "http://h/", "f", "extra"},
      {"get", "http://h/", "f", "--bogus"},
      {"get", "http://h/", "f", "--proxy"},
      {"put", "http://h/", "f", "--password", "secret"},
      {"put", "http://h/", "f", "--password=secret"},
      {"get", "http://h/", "f", "--password-env", "BRINDLE_TEST_UNSET_VARIABLE"},
      {"--proxy", "p"},
  };
  for (const auto& args : cases) {
    const CliOutcome outcome = Run(args);
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    EXPECT_EQ(outcome.Status, 2) << joined;
    EXPECT_EQ(Lines(outcome.Err).size(), 1u) << joined << "\n" << outcome.Err;
    EXPECT_NE(outcome.Err.find("--help"), std::string::npos) << outcome.Err;
    EXPECT_EQ(outcome.Err.find("secret"), std::string::npos) << outcome.Err;
    EXPECT_EQ(outcome.Out, "");
  }
  EXPECT_EQ(Server.Connections(), 0);
}

TEST_F(CommandLineTest, HelpAndVersion) {
  const CliOutcome help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("brindlewick get URL FILE"), std::string::npos) << help.Out;
  EXPECT_NE(help.Out.find("--password-env VAR"), std::string::npos);
  const CliOutcome version = Run({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out.rfind("brindlewick ", 0), 0u) << version.Out;
  EXPECT_EQ(Run({"get", "--help"}).Status, 0);
}

TEST_F(CommandLineTest, PasswordFromTheEnvironmentIsSentButNeverShown) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\n"));
  const CliOutcome outcome =
      Run({"get", Server.Url("/private"), LocalFile, "--user", "user", "--password-env", "PW"},
          {"PW=pass"});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_NE(Server.Requests().at(0).Header.find("Authorization: Basic dXNlcjpwYXNz\r\n"),
            std::string::npos);
  EXPECT_NE(outcome.Err.find("cmd> Authorization: Basic ********\n"), std::string::npos)
      << outcome.Err;
  EXPECT_EQ(outcome.Err.find("dXNlcjpwYXNz"), std::string::npos);
}

TEST_F(CommandLineTest, ProxyOptionsInBothForms) {
  const struct {
    std::vector<std::string> options;
    std::string logged;
  } cases[] = {
      {{"--proxy", "127.0.0.1", "--proxy-port", Server.PortText()},
       "Using proxy '127.0.0.1:" + Server.PortText() + "'"},
      {{"--proxy=127.0.0.1:" + Server.PortText()},
       "Using proxy '127.0.0.1:" + Server.PortText() + ":80'"},
  };
  std::size_t request = 0;
  for (const auto& c : cases) {
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\n"));
    std::vector<std::string> args{"get", "http://origin.test/doc", LocalFile};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliOutcome outcome = Run(args);
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_EQ(Lines(outcome.Err).at(0), c.logged);
    EXPECT_EQ(Server.Requests().at(request++).RequestLine(), "GET http://origin.test/doc HTTP/1.0");
  }
}

TEST_F(CommandLineTest, CtrlCAbortsTheTransferLikeTheAbortButton) {
  ScriptedReply reply = ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\n\r\n", "partial"});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  Server.Add(reply);
  std::vector<std::string> env = Env;
  CliProcess process({"get", Server.Url("/slow"), LocalFile}, env, Unset);
  // The request line is logged once the transfer runs, with Ctrl-C already handled.
  ASSERT_TRUE(process.WaitForErr("cmd> GET /slow HTTP/1.0"));
  process.Interrupt();
  const CliOutcome outcome = process.Wait();
  Server.OpenGate();
  EXPECT_EQ(outcome.Status, 1) << outcome.Err;
  EXPECT_EQ(Tail(Lines(outcome.Err), 4),
            (std::vector<std::string>{"RequestDone Error = 3", "GET Failed !", "StatusCode   = 404",
                                      "ReasonPhrase = Connection aborted on request"}));
}

}  // namespace
