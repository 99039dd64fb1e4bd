// The command line's proxy credentials against squid with Basic proxy authentication in front
// of nginx: each way of giving them is sent as Proxy-Authorization, a missing or wrong one
// ends with exit status 6, and no password ever shows in the output.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "integration/CliRunner.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"

namespace {

// Starts one nginx and one squid that asks for a login, then runs the program's get command
// against the same URL and target file for each row of a table. A row holds the command options,
// the extra environment and the exit status to expect. After each run the exit status, both output
// streams and the target file are checked together, so a row passes only if the transfer and what
// was printed about it agree.
TEST(CommandLineProxyPeers, ProxyCredentialsThroughSquidWithAuthentication) {
  for (const std::string& missing : {NginxPeer::Missing(), SquidPeer::Missing()}) {
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
  if (!std::filesystem::exists(BrindlewickProgram()))
    GTEST_SKIP() << "the program is not built (" << BrindlewickProgram() << ")";
  NginxPeer web;
  web.AddFile("file.txt", "through squid\n");
  SquidPeer squid({.auth = true});
  const PeerCredentials login = squid.Credentials();
  const std::string proxy = "127.0.0.1:" + std::to_string(squid.Port());
  PeerTempDir scratch("brindle-cli-proxy");
  const std::string target = (scratch.Path() / "file.txt").string();

  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> env;
    int status;
  } cases[] = {
      {"user and password in --proxy",
       {"--proxy", "http://" + login.user + ":" + login.password + "@" + proxy},
       {},
       0},
      {"--proxy-user and --proxy-password-env",
       {"-x", proxy, "--proxy-user", login.user, "--proxy-password-env", "PROXY_PW"},
       {"PROXY_PW=" + login.password},
       0},
      {"no credentials", {"-x", proxy}, {}, 6},
      {"wrong password",
       {"-x", proxy, "--proxy-user", login.user, "--proxy-password-env", "PROXY_PW"},
       {"PROXY_PW=" + login.password + "x"},
       6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one target, so a file left by an earlier row would satisfy the content check
    // of the next success and break the check that a refused row writes nothing.
    std::filesystem::remove(target);
    std::vector<std::string> args{"get", web.Url("/file.txt"), target};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::vector<std::string> env = c.env;
    env.push_back("HOME=" + scratch.Path().string());
    const CliOutcome outcome = RunCli(args, env, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(outcome.Status, c.status) << outcome.Err << squid.Log();
    // The newline put in front lets the search match a whole line even when it is the first one
    // printed. The quoted text is host and port alone, so a login given inside --proxy must be
    // gone from it.
    EXPECT_NE(("\n" + outcome.Err).find("\nUsing proxy '" + proxy + "'\n"), std::string::npos)
        << outcome.Err;
    // The wrong password is the right one plus "x", so searching for the right one catches a leak
    // in that row too.
    for (const std::string* text : {&outcome.Err, &outcome.Out}) {
      EXPECT_EQ(text->find(login.password), std::string::npos) << *text;
    }
    if (c.status == 0) {
      EXPECT_NE(outcome.Err.find("cmd> Proxy-Authorization: Basic ********\n"), std::string::npos)
          << outcome.Err;
      EXPECT_EQ(PeerReadFile(target), "through squid\n");
    } else {
      EXPECT_NE(outcome.Err.find("StatusCode   = 407"), std::string::npos) << outcome.Err;
      EXPECT_FALSE(std::filesystem::exists(target));
    }
  }
}

}  // namespace
