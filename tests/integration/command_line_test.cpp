// The headless front end, run as the built program against loopback servers: the window's
// log lines on standard error, its document lines on standard output, and the exit statuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/Loopback.h"
#include "support/PeerTempDir.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocksServer.h"

namespace {

using namespace clitest;

using support::ReplyStep;
using support::ScriptedHttpServer;
using support::ScriptedReply;

TEST_F(CommandLineTest, GetStoresTheDocumentAndLogsLikeTheWindow) {
  Server.Add(ScriptedReply::Pieces(
      {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\n", "hello"}));
  const CliOutcome outcome = Run({"get", Server.Url("/doc.txt"), LocalFile});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  // The header as it came; the closing lines do not repeat it.
  EXPECT_EQ(Lines(outcome.Err),
            Concat({{"Not using proxy"},
                    LoggedRequest(),
                    {"hdr>HTTP/1.0 200 OK", "hdr>Content-Type: text/plain", "hdr>Content-Length: 5",
                     "RequestDone Error = 0", "StatusCode = 200"}}));
  EXPECT_EQ(outcome.Out,
            "Content type is text/plain\nDocument stored in '" + LocalFile + "' Size=5\n");
  EXPECT_EQ(PeerReadFile(LocalFile), "hello");
  // Headless: no terminal, so no progress display; and no settings anywhere.
  EXPECT_EQ(outcome.Err.find('\x1b'), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(Dir.Path() / "home"));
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
            (std::vector<std::string>{"hdr>HTTP/1.0 201 Created", "RequestDone Error = 0",
                                      "StatusCode = 201"}));
}

TEST_F(CommandLineTest, PutWithAnEmptyReplyPrintsNothing) {
  Dir.Write("local.bin", "payload");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 204 No Content\r\n\r\n"));
  const CliOutcome outcome = Run({"put", Server.Url("/up"), LocalFile});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  EXPECT_EQ(outcome.Out, "");
  EXPECT_EQ(Tail(Lines(outcome.Err), 2),
            (std::vector<std::string>{"RequestDone Error = 0", "StatusCode = 204"}));
}

TEST_F(CommandLineTest, PutRefusedExitsWithEight) {
  Dir.Write("local.bin", "payload");
  Server.Add(ScriptedReply::Canned("HTTP/1.0 403 Forbidden\r\n\r\n"));
  const CliOutcome outcome = Run({"put", Server.Url("/up"), LocalFile});
  EXPECT_EQ(outcome.Status, 8);
  EXPECT_EQ(
      Tail(Lines(outcome.Err), 4),
      (std::vector<std::string>{
          "PUT Failed !", "StatusCode   = 403", "ReasonPhrase = Forbidden",
          "brindlewick: The server '127.0.0.1:" + Server.PortText() + "' answered 403 Forbidden"}));
  EXPECT_EQ(PeerReadFile(LocalFile), "payload");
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
    EXPECT_EQ(outcome.Err.rfind("brindlewick: " + c.message, 0), 0u) << outcome.Err;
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
      {"get", "http://h/", "f", "--socks", "127.0.0.1"},
      {"get", "http://h/", "f", "--socks", "127.0.0.1:"},
      {"get", "http://h/", "f", "--socks", ":1080"},
      {"get", "http://h/", "f", "--socks", "127.0.0.1:65536"},
      {"get", "http://h/", "f", "--socks"},
      {"get", "http://h/", "f", "--socks", "127.0.0.1:1080", "--socks-level", "6"},
      {"get", "http://h/", "f", "--socks", "127.0.0.1:1080", "--socks-level=4B"},
      {"get", "http://h/", "f", "--socks-user", "u"},
      {"get", "http://h/", "f", "--socks-level", "4"},
      {"get", "http://h/", "f", "--socks", "127.0.0.1:1080", "--socks-password", "secret"},
      {"get", "http://h/", "f", "--socks", "127.0.0.1:1080", "--socks-password=secret"},
      {"get", "http://h/", "f", "--socks", "127.0.0.1:1080", "--socks-user", "u",
       "--socks-password-env", "BRINDLE_TEST_UNSET_VARIABLE"},
      {"get", "http://h/", "f", "--socks", "127.0.0.1:1080", "--socks-level", "4", "--socks-user",
       "u", "--socks-password-env", "HOME"},
      {"get", "http://h/", "f", "--password-env", "HOME"},
      {"get", "ftp://h/f", "f"},
      {"get", "gopher://h/f", "f"},
      {"get", "https://h/f", "f", "-x", "https://p:3128"},
      {"get", "https://h/f", "f", "--cacert", "/nonexistent/ca.pem"},
      {"get", "https://h/f", "f", "--cacert", "/"},
      {"get", "https://h/f", "f", "--cacert"},
      {"get", "http:///f", "f"},
      {"get", "", "f"},
      {"get", "http://h:0/f", "f"},
      {"get", "http://h:65536/f", "f"},
      {"get", "http://h:8o/f", "f"},
      {"get", "http://h/f", "f", "--connect-timeout", "soon"},
      {"get", "http://h/f", "f", "--max-time", "-1"},
      {"get", "http://h/f", "f", "--max-time", "1.2.3"},
      {"get", "http://h/f", "f", "--max-time", "."},
      {"get", "http://h/f", "f", "--max-time", "1e3"},
      {"get", "http://h/f", "f", "--connect-timeout", "0,5"},
      {"get", "http://h/f", "f", "--idle-timeout"},
      {"get", "http://h/f", "f", "--proxy-user", "u"},
      {"get", "http://h/f", "f", "-x", "p:3128", "--proxy-password-env", "HOME"},
      {"get", "http://h/f", "f", "-x", "p:3128", "--proxy-password", "secret"},
      {"get", "http://h/f", "f", "-x", "ftp://p:3128"},
      {"get", "http://h/f", "f", "-x", "p:99999"},
      {"get", "http://h/f", "f", "-x", "p", "--proxy-port", "x"},
      {"get", "http://h/f", "f", "-z"},
      {"put", "http://h/f"},
  };
  auto expectUsageError = [this](const std::vector<std::string>& args, const std::string& says) {
    const CliOutcome outcome = Run(args);
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    EXPECT_EQ(outcome.Status, 2) << joined;
    EXPECT_EQ(Lines(outcome.Err).size(), 1u) << joined << "\n" << outcome.Err;
    EXPECT_NE(outcome.Err.find("--help"), std::string::npos) << outcome.Err;
    EXPECT_NE(outcome.Err.find(says), std::string::npos) << joined << "\n" << outcome.Err;
    EXPECT_EQ(outcome.Err.find("secret"), std::string::npos) << outcome.Err;
    EXPECT_EQ(outcome.Out, "");
  };
  for (const auto& args : cases) expectUsageError(args, "");
  // Hosts that the URL splitter takes apart without complaint but that name no one host and
  // port: the message names what is wrong.
  const struct {
    std::vector<std::string> args;
    std::string says;
  } malformed[] = {
      {{"get", "http://::1:8080/f", "f"},
       "an IPv6 address goes in brackets (http://[::1]:8080/), not as in the URL "
       "'http://::1:8080/f'"},
      {{"get", "http://fe80::1/f", "f"}, "an IPv6 address goes in brackets"},
      {{"get", "http://[::1/f", "f"},
       "the '[' of the host in the URL 'http://[::1/f' is not closed"},
      {{"get", "http://[::1:8080/f", "f"}, "is not closed"},
      {{"get", "http://h:80:81/f", "f"}, "the URL 'http://h:80:81/f' names more than one port"},
      {{"get", "http://[::1]:80:81/f", "f"}, "names more than one port"},
      {{"get", "http://[::1]x/f", "f"}, "unexpected 'x' after the ']' of the host in the URL"},
      {{"get", "http://h/f", "f", "-x", "::1:3128"},
       "an IPv6 address goes in brackets (http://[::1]:8080/), not as in the proxy '::1:3128'"},
      {{"get", "http://h/f", "f", "-x", "p:3128:3129"}, "the proxy 'p:3128:3129' names more"},
      // The options' own forms.
      {{"get", "http://h/f", "f", "--quiet=yes"}, "option '--quiet' takes no value"},
      {{"get", "http://h/f", "f", "-qz"}, "unknown option '-z'"},
      {{"get", "http://h/f", "f", "-qA"}, "option '-A' needs a value"},
      {{"get", "http://h/f", "f", "--noproxy"}, "option '--noproxy' needs a value"},
      {{"head", "http://h/f", "f"}, "unexpected argument 'f'"},
      // Credentials given with the user name.
      {{"get", "http://h/f", "f", "-u", ":secret"}, "--user needs a user name before the ':'"},
      {{"get", "http://h/f", "f", "-u", "a:secret", "--password-env", "HOME"},
       "--password-env and a password given with the user: give only one"},
      {{"get", "http://h/f", "f", "-x", "ftp://u:secret@p:3128"},
       "unsupported protocol 'ftp' in the proxy 'ftp://u:****@p:3128'"},
      {{"get", "http://h/f", "f", "--proxy-user", "u"},
       "the proxy options need a proxy: --proxy HOST, or http_proxy in the environment"},
      // SOCKS servers as URLs.
      {{"get", "http://h/f", "f", "--socks", "socks6://127.0.0.1:1080"},
       "unsupported protocol 'socks6' in --socks 'socks6://127.0.0.1:1080'"},
      {{"get", "http://h/f", "f", "--socks", "socks5://127.0.0.1:1080", "--socks-level", "4"},
       "--socks-level 4 and the level 5 that --socks 'socks5://127.0.0.1:1080' names disagree"},
      {{"get", "http://h/f", "f", "--socks", "socks4://u:secret@127.0.0.1:1080"},
       "a SOCKS password is used at level 5 only"},
      {{"get", "http://h/f", "f", "--socks", "socks5://127.0.0.1:1080/x"},
       "the SOCKS server names no path, not '/x'"},
      {{"get", "http://h/f", "f", "--socks", "socks5://[::1/"}, "is not closed"},
  };
  for (const auto& c : malformed) expectUsageError(c.args, c.says);
  EXPECT_EQ(Server.Connections(), 0);
}

TEST_F(CommandLineTest, HelpAndVersion) {
  const CliOutcome help = Run({"--help"});
  EXPECT_EQ(help.Status, 0);
  EXPECT_NE(help.Out.find("brindlewick get URL [FILE]"), std::string::npos) << help.Out;
  EXPECT_NE(help.Out.find("--password-env VAR"), std::string::npos);
  for (const char* option :
       {"--socks [socks4://|socks4a://|socks5://][USER[:PASSWORD]@]HOST:PORT",
        "--socks-level 4|4A|5", "--socks-user NAME[:PASSWORD]", "--socks-password-env VAR"}) {
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
  }
  const CliOutcome version = Run({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_EQ(version.Out.rfind("brindlewick ", 0), 0u) << version.Out;
  // The libraries it runs with, each on a line of its own.
  for (const char* line : {"\nOpenSSL 3.", "\nQt 6.", "\nlibsodium "})
    EXPECT_NE(version.Out.find(line), std::string::npos) << line << version.Out;
  EXPECT_EQ(Run({"get", "--help"}).Status, 0);
  EXPECT_EQ(Run({"-h"}).Out, help.Out);
  // It fits a terminal of 80 columns.
  for (const std::string& line : Lines(help.Out)) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(Run({"-V"}).Out, version.Out);
  for (const char* text :
       {"-x, --proxy", "--proxy-user NAME[:PASSWORD]", "--proxy-password-env VAR",
        "-u, --user NAME[:PASSWORD]", "--noproxy LIST", "-A, --user-agent TEXT",
        "brindlewick head URL", "--connect-timeout S", "--idle-timeout S", "--max-time S",
        "-q, --quiet", "FILE '-'", "HTTPS_PROXY (https URLs)", "no_proxy or NO_PROXY",
        "Exit status:", "6  authentication refused", "130  interrupted by Ctrl-C"}) {
    EXPECT_NE(help.Out.find(text), std::string::npos) << text;
  }
}

TEST_F(CommandLineTest, AHeadlessTransferNeverLoadsTheWindowsLibraries) {
  ScriptedReply reply =
      ScriptedReply::Pieces({"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\n", "partial"});
  reply.Then(ReplyStep{ReplyStep::Kind::AwaitGate, {}, 0, 1});
  Server.Add(reply);
  CliProcess process({"get", Server.Url("/slow"), LocalFile}, Env, Unset);
  ASSERT_TRUE(process.WaitForErr("cmd> GET /slow HTTP/1.0"));
  // Mid-transfer: everything the program loaded to get this far is mapped.
  const std::string maps = PeerReadFile("/proc/" + std::to_string(process.Pid()) + "/maps");
  Server.OpenGate();
  process.Wait();
  EXPECT_NE(maps.find("libc.so"), std::string::npos) << maps;
  for (const char* library : {"libQt6", "libbrindlewick_window", "libsodium", "libqt6keychain"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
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

TEST_F(CommandLineTest, ShortOptionsAndAProxyWithCredentialsThatNeverShow) {
  Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\n"));
  const CliOutcome outcome = Run({"get", "http://origin.test/doc", LocalFile,
                                  "-xhttp://pal:pr0xy-pw@127.0.0.1:" + Server.PortText(), "-u",
                                  "user", "--password-env", "PW"},
                                 {"PW=pass"});
  EXPECT_EQ(outcome.Status, 0) << outcome.Err;
  // "pal:pr0xy-pw"
  EXPECT_NE(Server.Requests().at(0).Header.find("Proxy-Authorization: Basic cGFsOnByMHh5LXB3\r\n"),
            std::string::npos);
  // The password on the command line draws a warning first.
  EXPECT_EQ(Lines(outcome.Err).at(0).rfind("brindlewick: warning: ", 0), 0u) << outcome.Err;
  EXPECT_EQ(Lines(outcome.Err).at(1), "Using proxy '127.0.0.1:" + Server.PortText() + "'");
  EXPECT_EQ(outcome.Err.find("pr0xy-pw"), std::string::npos) << outcome.Err;
  EXPECT_EQ(outcome.Err.find("cGFsOnByMHh5LXB3"), std::string::npos) << outcome.Err;
}

TEST_F(CommandLineTest, ProxyOptionsInBothForms) {
  const struct {
    std::vector<std::string> options;
    std::string logged;
  } cases[] = {
      {{"--proxy", "127.0.0.1", "--proxy-port", Server.PortText()},
       "Using proxy '127.0.0.1:" + Server.PortText() + "'"},
      {{"--proxy=127.0.0.1:" + Server.PortText()},
       "Using proxy '127.0.0.1:" + Server.PortText() + "'"},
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

// --- Through a SOCKS server --------------------------------------------------------------

using support::Bytes;
using support::ScriptedSocksServer;
using support::SocksStep;

TEST_F(CommandLineTest, GetThroughSocksAtEachLevel) {
  const struct {
    std::string server;  // --socks; '%' stands for the SOCKS server's port
    std::vector<std::string> options;
    std::string level;
    std::string user;
    std::string logged;
  } cases[] = {
      {"127.0.0.1:%", {}, "5", "", "Using socks 5 server '127.0.0.1:%'"},
      {"127.0.0.1:%", {"--socks-level", "5"}, "5", "", "Using socks 5 server '127.0.0.1:%'"},
      {"127.0.0.1:%",
       {"--socks-level", "4", "--socks-user", "alice"},
       "4",
       "alice",
       "Using socks 4 server '127.0.0.1:%' as 'alice'"},
      {"127.0.0.1:%",
       {"--socks-level=4a"},
       "4A",
       "",
       "Using socks 4A server '127.0.0.1:%', which looks the names up"},
      // As curl's proxy URLs name them.
      {"socks5://127.0.0.1:%", {}, "5", "", "Using socks 5 server '127.0.0.1:%'"},
      {"socks4://alice@127.0.0.1:%/",
       {},
       "4",
       "alice",
       "Using socks 4 server '127.0.0.1:%' as 'alice'"},
      {"SOCKS4A://127.0.0.1:%",
       {"--socks-level", "4a"},
       "4A",
       "",
       "Using socks 4A server '127.0.0.1:%', which looks the names up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nhello"));
    ScriptedSocksServer socks(Relayed(SocksGrant(c.level, Server.Port(), c.user), Server.Port()));
    std::string server = c.server;
    server.replace(server.find('%'), 1, socks.PortText());
    std::vector<std::string> args{"get", Server.Url("/doc.txt"), LocalFile, "--socks", server};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliOutcome outcome = Run(args);
    std::string logged = c.logged;
    logged.replace(logged.find('%'), 1, socks.PortText());
    EXPECT_EQ(outcome.Status, 0) << c.level << "\n" << outcome.Err;
    EXPECT_EQ(socks.Failure(), "") << c.level;
    EXPECT_EQ(socks.Connections(), 1) << c.level;
    EXPECT_EQ(Lines(outcome.Err).at(0), logged);
    EXPECT_EQ(Lines(outcome.Err).at(1), "Not using proxy");
    EXPECT_EQ(PeerReadFile(LocalFile), "hello") << c.level;
  }
}

TEST_F(CommandLineTest, TheSocksServerLooksUpANameOnlyItKnows) {
  // A name this machine's resolver refuses (.invalid never resolves): only the SOCKS server
  // can reach it.
  const std::string name = "intranet.invalid";
  const struct {
    std::string server;  // '%' stands for the SOCKS server's port
    std::vector<std::string> options;
    std::string level;
    std::string logged;
  } cases[] = {
      {"socks5h://127.0.0.1:%",
       {},
       "5",
       "Using socks 5 server '127.0.0.1:%', which looks the names up"},
      {"socks4a://127.0.0.1:%",
       {},
       "4A",
       "Using socks 4A server '127.0.0.1:%', which looks the names up"},
      {"127.0.0.1:%",
       {"--socks-level", "4A"},
       "4A",
       "Using socks 4A server '127.0.0.1:%', which looks the names up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nhello"));
    ScriptedSocksServer socks(
        Relayed(SocksGrant(c.level, Server.Port(), "", "", name), Server.Port()));
    std::string server = c.server;
    server.replace(server.find('%'), 1, socks.PortText());
    std::vector<std::string> args{"get", "http://" + name + ":" + Server.PortText() + "/doc",
                                  LocalFile, "--socks", server};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliOutcome outcome = Run(args);
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_EQ(socks.Failure(), "");
    std::string logged = c.logged;
    logged.replace(logged.find('%'), 1, socks.PortText());
    EXPECT_EQ(Lines(outcome.Err).at(0), logged);
    EXPECT_EQ(Server.Requests().back().Lines().back(), "Host: " + name + ":" + Server.PortText());
    EXPECT_EQ(PeerReadFile(LocalFile), "hello");
  }
  // socks5:// looks the name up here, which fails before the SOCKS server is asked.
  ScriptedSocksServer socks(SocksGrant("5", Server.Port(), "", "", name));
  const CliOutcome outcome = Run({"get", "http://" + name + "/doc", LocalFile, "--socks",
                                  "socks5://127.0.0.1:" + socks.PortText()});
  EXPECT_EQ(outcome.Status, 4) << outcome.Err;
  EXPECT_EQ(Lines(outcome.Err).back(),
            "brindlewick: Could not resolve the server name '" + name + "'");
  EXPECT_EQ(socks.Connections(), 0);
}

TEST_F(CommandLineTest, TheSocksPasswordIsSentButNeverShown) {
  Dir.Write("local.bin", "payload");
  const struct {
    const char* name;
    std::string server;  // '%' stands for the SOCKS server's port
    std::vector<std::string> options;
    bool warned;
  } cases[] = {
      {"from the environment",
       "127.0.0.1:%",
       {"--socks-user", "alice", "--socks-password-env", "SOCKS_PW"},
       false},
      {"with the user name", "127.0.0.1:%", {"--socks-user=alice:s3cret-socks"}, true},
      {"in the URL", "socks5://alice:s3cret-socks@127.0.0.1:%", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 201 Created\r\n\r\nstored"));
    ScriptedSocksServer socks(
        Relayed(SocksGrant("5", Server.Port(), "alice", "s3cret-socks"), Server.Port()));
    std::string server = c.server;
    server.replace(server.find('%'), 1, socks.PortText());
    std::vector<std::string> args{"put", Server.Url("/up"), LocalFile, "--socks", server};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliOutcome outcome = Run(args, {"SOCKS_PW=s3cret-socks"});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_EQ(socks.Failure(), "");
    EXPECT_EQ(Server.Requests().back().Body, "payload");
    EXPECT_EQ(outcome.Out, "stored\n");
    EXPECT_EQ(outcome.Err.find("s3cret-socks"), std::string::npos) << outcome.Err;
    EXPECT_EQ(outcome.Out.find("s3cret-socks"), std::string::npos);
    EXPECT_EQ(
        outcome.Err.find("--socks-password-env VAR keeps it out of sight") != std::string::npos,
        c.warned)
        << outcome.Err;
  }
}

TEST_F(CommandLineTest, SocksFailuresSayWhyAndWhere) {
  support::RefusingPort refusing;
  const struct {
    const char* name;
    std::vector<SocksStep> script;  // empty: nothing listens
    std::vector<std::string> options;
    int status;
    std::vector<std::string> tail;
  } cases[] = {
      {"refused by the socks server",
       {SocksStep::Expect(Bytes({5, 1, 0})), SocksStep::Reply(Bytes({5, 0})),
        SocksStep::Expect(Bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + PortBytes(80)),
        SocksStep::Reply(Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}))},
       {},
       4,
       {"GET Failed !", "StatusCode   = 404",
        "ReasonPhrase = SOCKS: connection refused (Error #20008)",
        "Refused by the SOCKS server '127.0.0.1:%'",
        "brindlewick: Refused by the SOCKS server '127.0.0.1:%': connection refused"}},
      {"wrong password",
       {SocksStep::Expect(Bytes({5, 1, 2})), SocksStep::Reply(Bytes({5, 2})),
        SocksStep::Expect(Bytes({1, 1}) + "u" + Bytes({5}) + "wrong"),
        SocksStep::Reply(Bytes({1, 1}))},
       {"--socks-user", "u", "--socks-password-env", "SOCKS_PW"},
       6,
       {"GET Failed !", "StatusCode   = 404",
        "ReasonPhrase = SOCKS: socks authentication failed (Error #20015)",
        "Refused by the SOCKS server '127.0.0.1:%'",
        "brindlewick: Refused by the SOCKS server '127.0.0.1:%': socks authentication failed"}},
      {"socks server unreachable",
       {},
       {},
       4,
       {"GET Failed !", "StatusCode   = 404", "ReasonPhrase = Connection refused (Error #10061)",
        "Connection to the SOCKS server '127.0.0.1:%' failed",
        "brindlewick: Connection to the SOCKS server '127.0.0.1:%' failed: Connection refused"}},
      {"socks server closes during the negotiation",
       {SocksStep::Expect(Bytes({5, 1, 0})), SocksStep::Close()},
       {},
       4,
       {"RequestDone Error = 15", "GET Failed !", "StatusCode   = 404",
        "ReasonPhrase = The SOCKS server closed the connection during the negotiation",
        "brindlewick: The SOCKS server '127.0.0.1:%' closed the connection during the "
        "negotiation"}},
      {"socks server resets during the negotiation",
       {SocksStep::Expect(Bytes({5, 1, 0})), SocksStep::Reset()},
       {},
       4,
       {"GET Failed !", "StatusCode   = 404",
        "ReasonPhrase = Connection reset by peer (Error #10054)",
        "The connection to the SOCKS server '127.0.0.1:%' was reset during the negotiation",
        "brindlewick: The connection to the SOCKS server '127.0.0.1:%' was reset during the "
        "negotiation: Connection reset by peer"}},
  };
  for (const auto& c : cases) {
    std::optional<ScriptedSocksServer> socks;
    std::string port = refusing.PortText();
    if (!c.script.empty()) {
      socks.emplace(c.script);
      port = socks->PortText();
    }
    std::vector<std::string> args{"get", "http://127.0.0.1/doc", LocalFile, "--socks",
                                  "127.0.0.1:" + port};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliOutcome outcome = Run(args, {"SOCKS_PW=wrong"});
    std::vector<std::string> tail = c.tail;
    for (std::string& line : tail) {
      if (const std::size_t at = line.find('%'); at != std::string::npos) line.replace(at, 1, port);
    }
    EXPECT_EQ(outcome.Status, c.status) << c.name;
    EXPECT_EQ(Tail(Lines(outcome.Err), 5), tail) << c.name << "\n" << outcome.Err;
    if (socks) {
      EXPECT_EQ(socks->Failure(), "") << c.name;
    }
  }
}

}  // namespace
