// The habits curl and wget users bring to the command line: options bundled and written with
// "=", NAME:PASSWORD (with its warning, and hidden from the process list), head, -A, -q that
// says one line on a failure, and the header shown as it arrives.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/Loopback.h"

namespace {

using namespace clitest;
using support::ReplyStep;
using support::ScriptedReply;

// The lines with '%' standing for `port`.
std::vector<std::string> WithPort(std::vector<std::string> lines, const std::string& port) {
  for (std::string& line : lines) {
    if (const std::size_t at = line.find('%'); at != std::string::npos) line.replace(at, 1, port);
  }
  return lines;
}

TEST_F(CommandLineTest, OptionsBundleAndTakeTheirValueEitherWay) {
  const CliOutcome version = Run({"--version"});
  const std::string agent = "brindlewick/" + Lines(version.Out).at(0).substr(12);
  const std::string auth = "Authorization: Basic YWxpY2U6czNjcmV0";  // alice:s3cret
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> sent;  // request lines
    std::string notSent;            // the start of a line the request must not have
    bool quiet;
    bool beforeCommand = false;  // the options come before "get"
  } cases[] = {
      {"the defaults", {}, {"Accept: */*", "User-Agent: " + agent}, "", false},
      {"-A TEXT", {"-A", "probe/1"}, {"User-Agent: probe/1"}, "", false},
      {"-ATEXT", {"-Aprobe/1"}, {"User-Agent: probe/1"}, "", false},
      {"--user-agent=TEXT", {"--user-agent=probe/1"}, {"User-Agent: probe/1"}, "", false},
      {"--user-agent TEXT", {"--user-agent", "probe/1"}, {"User-Agent: probe/1"}, "", false},
      {"-A '' sends none", {"-A", ""}, {"Accept: */*"}, "User-Agent:", false},
      {"-qk", {"-qk"}, {}, "", true},
      {"-kq", {"-kq"}, {}, "", true},
      {"-q -k", {"-q", "-k"}, {}, "", true},
      {"-qu NAME:PASSWORD", {"-qu", "alice:s3cret"}, {auth}, "", true},
      {"a value ends the bundle", {"-kqualice:s3cret"}, {auth}, "", true},
      {"--user=NAME --password-env=VAR", {"--user=alice", "--password-env=PW"}, {auth}, "", false},
      {"--user NAME --password-env VAR",
       {"--user", "alice", "--password-env", "PW"},
       {auth},
       "",
       false},
      {"--quiet --insecure", {"--quiet", "--insecure"}, {}, "", true},
      {"options before the command", {"-qkA", "probe/2"}, {"User-Agent: probe/2"}, "", true, true},
  };
  std::size_t request = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    std::vector<std::string> args{"get", Server.Url("/doc"), LocalFile};
    args.insert(c.beforeCommand ? args.begin() : args.end(), c.options.begin(), c.options.end());
    const CliOutcome outcome = Run(args, {"PW=s3cret"});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    ASSERT_EQ(Server.Requests().size(), request + 1);
    const std::vector<std::string> sent = Server.Requests().at(request++).Lines();
    for (const std::string& line : c.sent)
      EXPECT_NE(std::find(sent.begin(), sent.end(), line), sent.end()) << line;
    if (!c.notSent.empty()) {
      for (const std::string& line : sent) EXPECT_NE(line.rfind(c.notSent, 0), 0u) << line;
    }
    // Quiet: nothing at all once the document is stored.
    EXPECT_EQ(outcome.Err.empty() && outcome.Out.empty(), c.quiet) << outcome.Err << outcome.Out;
    EXPECT_EQ(PeerReadFile(LocalFile), "ok");
  }
}

TEST_F(CommandLineTest, APasswordWithTheUserNameIsSentAndDrawsAWarning) {
  const std::string proxy = "127.0.0.1:" + Server.PortText();
  const std::string origin = "http://origin.test/doc";
  const struct {
    const char* name;
    std::vector<std::string> args;  // after "get"
    std::string sent;               // a request line
    std::string warning;            // the first line of standard error; empty: none
  } cases[] = {
      {"-u NAME:PASSWORD",
       {Server.Url("/doc"), LocalFile, "-u", "alice:s3cret"},
       "Authorization: Basic YWxpY2U6czNjcmV0",
       "brindlewick: warning: other users can see a password given on the command line "
       "(--user) in the process list; --password-env VAR keeps it out of sight"},
      {"split at the first colon",
       {Server.Url("/doc"), LocalFile, "-u", "alice:pa:ss"},
       "Authorization: Basic YWxpY2U6cGE6c3M=",
       "brindlewick: warning: "},
      {"an empty password is no secret",
       {Server.Url("/doc"), LocalFile, "-u", "alice:"},
       "Authorization: Basic YWxpY2U6",
       ""},
      {"in the URL",
       {"http://alice:s3cret@127.0.0.1:" + Server.PortText() + "/doc", LocalFile},
       "Authorization: Basic YWxpY2U6czNjcmV0",
       "brindlewick: warning: other users can see a password given on the command line (the "
       "URL) in the process list; --password-env VAR keeps it out of sight"},
      {"--proxy-user NAME:PASSWORD",
       {origin, LocalFile, "-x", proxy, "--proxy-user", "bob:s3cret"},
       "Proxy-Authorization: Basic Ym9iOnMzY3JldA==",
       "brindlewick: warning: other users can see a password given on the command line "
       "(--proxy-user) in the process list; --proxy-password-env VAR keeps it out of sight"},
      {"two of them",
       {origin, LocalFile, "-u", "alice:s3cret", "-x", "http://bob:s3cret@" + proxy},
       "Proxy-Authorization: Basic Ym9iOnMzY3JldA==",
       "brindlewick: warning: other users can see a password given on the command line "
       "(--user, --proxy) in the process list; --password-env VAR and --proxy-password-env VAR "
       "keep them out of sight"},
      {"quiet", {Server.Url("/doc"), LocalFile, "-qu", "alice:s3cret"}, "Authorization: Basic", ""},
  };
  std::size_t request = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nok"));
    std::vector<std::string> args{"get"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CliOutcome outcome = Run(args);
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    const std::vector<std::string> sent = Server.Requests().at(request++).Lines();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const std::string& line) {
      return line.starts_with(c.sent);
    })) << c.sent;
    const std::string first = Lines(outcome.Err).empty() ? "" : Lines(outcome.Err).at(0);
    if (c.warning.empty()) {
      EXPECT_FALSE(Has(outcome.Err, "warning")) << outcome.Err;
    } else {
      EXPECT_EQ(first.rfind(c.warning, 0), 0u) << first;
    }
    EXPECT_FALSE(Has(outcome.Err + outcome.Out, "s3cret")) << outcome.Err;
  }
}

TEST_F(CommandLineTest, PasswordsOnTheCommandLineLeaveTheProcessList) {
  ScriptedReply reply = ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\n"});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  reply.Then(ReplyStep{ReplyStep::Kind::Send, "ok", 0, 0});
  Server.Add(reply);
  const std::string url = "http://carol:t0p-url-pw@127.0.0.1:" + Server.PortText() + "/slow";
  CliProcess process({"get", url, LocalFile, "-u", "alice:s3cret", "--proxy-user=bob:pr0xy-pw",
                      "--noproxy", "*", "-x", "127.0.0.1:1"},
                     Env, Unset);
  ASSERT_TRUE(process.WaitForErr("hdr>Content-Length: 2"));
  std::string shown = PeerReadFile("/proc/" + std::to_string(process.Pid()) + "/cmdline");
  std::replace(shown.begin(), shown.end(), '\0', ' ');
  Server.OpenGate();
  const CliOutcome outcome = process.Wait();
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  for (const char* secret : {"s3cret", "pr0xy-pw", "t0p-url-pw"})
    EXPECT_FALSE(Has(shown, secret)) << secret << " in " << shown;
  // Only the passwords: what else was typed still shows.
  for (const char* kept :
       {" -u alice:****** ", "--proxy-user=bob:******** ", "http://carol:**********@127.0.0.1:"})
    EXPECT_TRUE(Has(shown, kept)) << kept << " not in " << shown;
  // The URL's credentials win over -u's.
  EXPECT_TRUE(Has(Server.Requests().at(0).Header, "Authorization: Basic Y2Fyb2w6dDBwLXVybC1wdw=="))
      << Server.Requests().at(0).Header;
}

TEST_F(CommandLineTest, HeadShowsTheStatusLineAndHeadersOnStandardOutput) {
  const struct {
    const char* name;
    std::vector<std::string> replies;
    std::vector<std::string> options;
    int status;
    std::string out;
    std::string lastErr;  // '%' stands for the server's port; empty: none at all
  } cases[] = {
      {"found",
       {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nX-A: 1\r\n\r\n"},
       {},
       0,
       "HTTP/1.0 200 OK\nContent-Length: 5\nX-A: 1\n",
       "StatusCode = 200"},
      {"not found",
       {"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n"},
       {},
       8,
       "HTTP/1.0 404 Not Found\nContent-Type: text/html\n",
       "brindlewick: The server '127.0.0.1:%' answered 404 Not Found"},
      {"authentication required",
       {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r\"\r\n\r\n"},
       {},
       6,
       "HTTP/1.0 401 Unauthorized\nWWW-Authenticate: Basic realm=\"r\"\n",
       "brindlewick: The server '127.0.0.1:%' answered 401 Unauthorized"},
      {"relocated: each answer, a blank line between",
       {"HTTP/1.0 302 Found\r\nLocation: /b\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\n"},
       {},
       0,
       "HTTP/1.0 302 Found\nLocation: /b\n\nHTTP/1.0 200 OK\n",
       "StatusCode = 200"},
      {"a redirection not followed",
       {"HTTP/1.0 302 Found\r\n\r\n"},
       {},
       8,
       "HTTP/1.0 302 Found\n",
       "brindlewick: Redirection (302) without Location"},
      {"quiet", {"HTTP/1.0 200 OK\r\nX-A: 1\r\n\r\n"}, {"-q"}, 0, "HTTP/1.0 200 OK\nX-A: 1\n", ""},
      // The scripted server plays the proxy, whose refusal is the answer.
      {"a tunnel refused",
       {"HTTP/1.0 502 Bad Gateway\r\nX-Why: no route\r\n\r\n"},
       {"-x", "127.0.0.1:%"},
       8,
       "HTTP/1.0 502 Bad Gateway\nX-Why: no route\n",
       "brindlewick: The server 'origin.test:443' answered 502 Bad Gateway (through the proxy "
       "'127.0.0.1:%')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    for (const std::string& reply : c.replies) server.Add(ScriptedReply::Canned(reply));
    const bool tunnel = !c.options.empty() && c.options[0] == "-x";
    std::vector<std::string> args{"head", tunnel ? "https://origin.test/doc" : server.Url("/doc")};
    for (const std::string& option : WithPort(c.options, server.PortText())) args.push_back(option);
    CliStart inDir;
    inDir.Cwd = Dir.Path().string();
    const CliOutcome outcome = Run(args, {}, inDir);
    EXPECT_EQ(outcome.Status, c.status) << outcome.Err;
    EXPECT_EQ(outcome.Out, c.out);
    EXPECT_EQ(server.Requests().at(0).RequestLine(),
              tunnel ? "CONNECT origin.test:443 HTTP/1.0" : "HEAD /doc HTTP/1.0");
    // The answer is on standard output; the log does not repeat it.
    EXPECT_FALSE(Has(outcome.Err, "hdr>")) << outcome.Err;
    if (c.lastErr.empty()) {
      EXPECT_EQ(outcome.Err, "");
    } else {
      EXPECT_EQ(Lines(outcome.Err).back(), WithPort({c.lastErr}, server.PortText()).at(0));
    }
    EXPECT_TRUE(FilesInDir().empty());
  }
}

TEST_F(CommandLineTest, QuietSaysNothingOnASuccessAndOneLineOnAFailure) {
  support::RefusingPort refusing;
  Dir.Write("upload.txt", "payload");
  const std::string part = "; partial file kept: ";
  const struct {
    const char* name;
    std::vector<std::string> args;  // '%' stands for the server's port
    std::string reply;              // empty: no connection expected
    int status;
    std::string out;
    std::string err;  // the one line; empty: nothing
  } cases[] = {
      {"get",
       {"get", "%/doc", LocalFile},
       "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok",
       0,
       "",
       ""},
      {"put: the reply is the result",
       {"put", "%/up", (Dir.Path() / "upload.txt").string()},
       "HTTP/1.0 201 Created\r\n\r\nstored",
       0,
       "stored\n",
       ""},
      {"get to standard output", {"get", "%/doc", "-"}, "HTTP/1.0 200 OK\r\n\r\nok", 0, "ok", ""},
      {"an error page",
       {"get", "%/doc", LocalFile},
       "HTTP/1.0 404 Not Found\r\n\r\nmissing",
       8,
       "",
       "brindlewick: The server '127.0.0.1:%' answered 404 Not Found"},
      {"refused",
       {"get", "http://127.0.0.1:" + refusing.PortText() + "/doc", LocalFile},
       "",
       4,
       "",
       "brindlewick: Connection to the server '127.0.0.1:" + refusing.PortText() +
           "' failed: Connection refused"},
      {"cut short",
       {"get", "%/doc", LocalFile},
       "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\n12345",
       7,
       "",
       "brindlewick: The transfer from the server '127.0.0.1:%' failed: Connection closed after 5 "
       "of 10 bytes" +
           part + "5 of 10 bytes in '" + LocalFile + ".part'"},
      {"a redirection not followed",
       {"get", "%/doc", LocalFile},
       "HTTP/1.0 302 Found\r\n\r\nmoved",
       8,
       "",
       "brindlewick: Redirection (302) without Location" + part + "5 bytes in '" + LocalFile +
           ".part'"},
      {"a usage error",
       {"get", "%/doc", LocalFile, "--bogus"},
       "",
       2,
       "",
       "brindlewick: unknown option '--bogus' (try 'brindlewick --help')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server;
    if (!c.reply.empty()) server.Add(ScriptedReply::Canned(c.reply));
    std::vector<std::string> args{"-q"};
    for (std::string arg : c.args) {
      if (arg.starts_with("%")) arg = server.Url(arg.substr(1));
      args.push_back(arg);
    }
    const CliOutcome outcome = Run(args);
    EXPECT_EQ(outcome.Status, c.status) << outcome.Err;
    EXPECT_EQ(outcome.Out, c.out);
    EXPECT_EQ(outcome.Err, c.err.empty() ? "" : WithPort({c.err}, server.PortText()).at(0) + "\n");
    std::filesystem::remove(LocalFile + ".part");
  }
}

TEST_F(CommandLineTest, TheHeaderIsShownAsItArrivesAndOnlyOnce) {
  ScriptedReply reply = ScriptedReply::Pieces(
      {"HTTP/1.0 200 OK\r\nX-Live: yes\r\nContent-Length: 10\r\n\r\n", "12345"});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  reply.Then(ReplyStep{ReplyStep::Kind::Send, "67890", 0, 0});
  Server.Add(reply);
  // The bound only turns a header held back into a failure instead of a hang.
  CliProcess process({"get", Server.Url("/doc"), LocalFile, "--max-time", "60"}, Env, Unset);
  ASSERT_TRUE(process.WaitForErr("hdr>Content-Length: 10\n"));
  Server.OpenGate();
  const CliOutcome outcome = TakeTiming(process.Wait());
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(
      Tail(Lines(outcome.Err), 5),
      (std::vector<std::string>{"hdr>HTTP/1.0 200 OK", "hdr>X-Live: yes", "hdr>Content-Length: 10",
                                "RequestDone Error = 0", "StatusCode = 200"}));
  EXPECT_EQ(PeerReadFile(LocalFile), "1234567890");
}

}  // namespace
