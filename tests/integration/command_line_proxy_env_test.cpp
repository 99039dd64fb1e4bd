// The command line's proxy from the environment, as curl reads it: http_proxy for http URLs,
// https_proxy or HTTPS_PROXY for https, never HTTP_PROXY; the exceptions of no_proxy, NO_PROXY
// and --noproxy; --proxy and --socks over all of it. The scripted server plays the proxy; a
// transfer that goes direct fails to resolve its made-up host or is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CliFixture.h"
#include "support/Loopback.h"

namespace {

using namespace clitest;
using support::ScriptedReply;

TEST_F(CommandLineTest, TheProxyOfTheEnvironmentAsATable) {
  support::RefusingPort refusing;
  const std::string http = "http://www.example.invalid/doc";
  const std::string https = "https://www.example.invalid/doc";
  const std::string refused = "http://127.0.0.1:" + refusing.PortText() + "/doc";
  const std::string proxy = "http://127.0.0.1:%";
  const std::string noHttpProxy = "Not using the proxy of http_proxy for 'www.example.invalid': ";
  const struct {
    const char* name;
    std::vector<std::string> env;  // '%' stands for the proxy's port
    std::vector<std::string> options;
    std::string url;
    bool proxied;
    int status;
    std::vector<std::string> logged;  // lines the log holds
  } cases[] = {
      {"http_proxy for http",
       {"http_proxy=" + proxy},
       {},
       http,
       true,
       0,
       {"Proxy from the environment variable http_proxy", "Using proxy '127.0.0.1:%'"}},
      {"http_proxy without a scheme",
       {"http_proxy=127.0.0.1:%"},
       {},
       http,
       true,
       0,
       {"Using proxy '127.0.0.1:%'"}},
      {"HTTP_PROXY is not read",
       {"HTTP_PROXY=" + proxy},
       {},
       http,
       false,
       4,
       {"HTTP_PROXY is not used (as curl does not): set http_proxy", "Not using proxy"}},
      {"https_proxy for https",
       {"https_proxy=" + proxy},
       {},
       https,
       true,
       8,
       {"Proxy from the environment variable https_proxy",
        "cmd> CONNECT www.example.invalid:443 HTTP/1.0"}},
      {"HTTPS_PROXY for https",
       {"HTTPS_PROXY=" + proxy},
       {},
       https,
       true,
       8,
       {"Proxy from the environment variable HTTPS_PROXY"}},
      {"https_proxy before HTTPS_PROXY",
       {"https_proxy=" + proxy, "HTTPS_PROXY=http://127.0.0.1:1"},
       {},
       https,
       true,
       8,
       {"Proxy from the environment variable https_proxy"}},
      {"http_proxy is not for https", {"http_proxy=" + proxy}, {}, https, false, 4, {}},
      {"https_proxy is not for http", {"https_proxy=" + proxy}, {}, http, false, 4, {}},
      {"no_proxy names the domain",
       {"http_proxy=" + proxy, "no_proxy=example.invalid"},
       {},
       http,
       false,
       4,
       {noHttpProxy + "no_proxy names 'example.invalid'", "Not using proxy"}},
      {"a leading dot",
       {"http_proxy=" + proxy, "no_proxy=.example.invalid"},
       {},
       http,
       false,
       4,
       {noHttpProxy + "no_proxy names '.example.invalid'"}},
      {"only whole labels",
       {"http_proxy=" + proxy, "no_proxy=ample.invalid,www.example"},
       {},
       http,
       true,
       0,
       {}},
      {"a list with blanks, in any case",
       {"http_proxy=" + proxy, "NO_PROXY=other.invalid, WWW.Example.Invalid."},
       {},
       http,
       false,
       4,
       {noHttpProxy + "NO_PROXY names 'WWW.Example.Invalid.'"}},
      {"no_proxy before NO_PROXY",
       {"http_proxy=" + proxy, "no_proxy=other.invalid", "NO_PROXY=*"},
       {},
       http,
       true,
       0,
       {}},
      {"every host",
       {"https_proxy=" + proxy, "NO_PROXY=*"},
       {},
       https,
       false,
       4,
       {"Not using the proxy of https_proxy for 'www.example.invalid': NO_PROXY names '*'"}},
      {"an IP address",
       {"http_proxy=" + proxy, "no_proxy=localhost,127.0.0.1"},
       {},
       refused,
       false,
       4,
       {"Not using the proxy of http_proxy for '127.0.0.1': no_proxy names '127.0.0.1'"}},
      {"an address is no domain",
       {"http_proxy=" + proxy, "no_proxy=0.0.1"},
       {},
       refused,
       true,
       0,
       {}},
      {"--noproxy replaces no_proxy",
       {"http_proxy=" + proxy, "no_proxy=example.invalid"},
       {"--noproxy", ""},
       http,
       true,
       0,
       {}},
      {"--noproxy with the environment's proxy",
       {"http_proxy=" + proxy},
       {"--noproxy=www.example.invalid"},
       http,
       false,
       4,
       {noHttpProxy + "--noproxy names 'www.example.invalid'"}},
      {"--noproxy and no_proxy apply to --proxy too",
       {"no_proxy=*"},
       {"-x", "127.0.0.1:%"},
       http,
       false,
       4,
       {"Not using the proxy of --proxy for 'www.example.invalid': no_proxy names '*'"}},
      {"--proxy '' says none",
       {"http_proxy=" + proxy},
       {"--proxy", ""},
       http,
       false,
       4,
       {"Not using the proxy of http_proxy: --proxy '' says none", "Not using proxy"}},
      {"--proxy over the environment",
       {"http_proxy=http://127.0.0.1:1"},
       {"-x", "127.0.0.1:%"},
       http,
       true,
       0,
       {"Using proxy '127.0.0.1:%'"}},
      {"--socks leaves the environment's proxy",
       {"http_proxy=" + proxy},
       {"--socks", "127.0.0.1:" + refusing.PortText()},
       http,
       false,
       4,
       {"Not using the proxy of http_proxy with --socks", "Not using proxy"}},
      {"--proxy-port for a variable without a port",
       {"http_proxy=127.0.0.1"},
       {"--proxy-port", "%"},
       http,
       true,
       0,
       {"Using proxy '127.0.0.1:%'"}},
      {"a variable that names no HTTP proxy",
       {"http_proxy=socks5://127.0.0.1:1080"},
       {},
       http,
       false,
       2,
       {"brindlewick: unsupported protocol 'socks5' in the proxy of http_proxy "
        "'socks5://127.0.0.1:1080' (only http is supported) (try 'brindlewick --help')"}},
  };
  const auto withPort = [this](std::string text) {
    if (const std::size_t at = text.find('%'); at != std::string::npos)
      text.replace(at, 1, Server.PortText());
    return text;
  };
  std::size_t requests = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool tunnel = c.url.starts_with("https:");
    // A tunnel refused ends the https rows before any TLS.
    if (c.proxied)
      Server.Add(ScriptedReply::Canned(tunnel ? "HTTP/1.0 403 Forbidden\r\n\r\n"
                                              : "HTTP/1.0 200 OK\r\n\r\nvia the proxy"));
    std::vector<std::string> env;
    for (const std::string& variable : c.env) env.push_back(withPort(variable));
    std::vector<std::string> args{"get", c.url, LocalFile};
    for (const std::string& option : c.options) args.push_back(withPort(option));
    const CliOutcome outcome = Run(args, env);
    EXPECT_EQ(outcome.Status, c.status) << outcome.Err;
    const std::vector<std::string> lines = Lines(outcome.Err);
    for (const std::string& line : c.logged) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), withPort(line)), lines.end())
          << withPort(line) << "\n"
          << outcome.Err;
    }
    ASSERT_EQ(Server.Requests().size(), requests + (c.proxied ? 1 : 0)) << outcome.Err;
    if (c.proxied) {
      const std::string target = tunnel ? "CONNECT www.example.invalid:443" : "GET " + c.url;
      EXPECT_EQ(Server.Requests().at(requests++).RequestLine(), target + " HTTP/1.0");
    }
  }
}

TEST_F(CommandLineTest, CredentialsOfTheEnvironmentsProxyAreSentWithoutAWarning) {
  for (const auto& [env, options] :
       {std::pair<std::string, std::vector<std::string>>{
            "http_proxy=http://pal:pr0xy-pw@127.0.0.1:" + Server.PortText(), {}},
        {"http_proxy=127.0.0.1:" + Server.PortText(),
         {"--proxy-user", "pal", "--proxy-password-env", "PROXY_PW"}}}) {
    SCOPED_TRACE(env);
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\n\r\nvia"));
    std::vector<std::string> args{"get", "http://www.example.invalid/doc", LocalFile};
    args.insert(args.end(), options.begin(), options.end());
    const CliOutcome outcome = Run(args, {env, "PROXY_PW=pr0xy-pw"});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    ASSERT_FALSE(Server.Requests().empty()) << outcome.Err;
    EXPECT_NE(
        Server.Requests().back().Header.find("Proxy-Authorization: Basic cGFsOnByMHh5LXB3\r\n"),
        std::string::npos);
    EXPECT_EQ(outcome.Err.find("warning"), std::string::npos) << outcome.Err;
    EXPECT_EQ(outcome.Err.find("pr0xy-pw"), std::string::npos) << outcome.Err;
  }
}

}  // namespace
