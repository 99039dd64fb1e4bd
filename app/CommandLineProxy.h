#pragma once
// Which HTTP proxy a command-line transfer uses: --proxy, or else the environment as curl reads
// it (http_proxy for http URLs; https_proxy or HTTPS_PROXY for https; HTTP_PROXY never, since
// a web server's CGI scripts get a client's "Proxy:" header under that name), less the hosts
// that --noproxy, no_proxy or NO_PROXY name.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"

// Looks a variable up; nullptr when it is not set.
using TEnvironment = std::function<const char*(const char*)>;

struct TProxyChoice {
  std::string Host;  // empty: no proxy
  std::string Port;
  TCliCredential Login;
  // Log lines that say where the proxy came from, or why none is used.
  std::vector<std::string> Log;
};

// Chooses the proxy for options.URL. Empty, or a usage problem (a proxy variable that names
// no HTTP proxy, proxy options without any proxy).
std::string ChooseProxy(const TCliOptions& options, const TEnvironment& environment,
                        TProxyChoice& choice);

// True when `host` (a name or an IP address, brackets or not) is one of the exceptions of
// `list`: entries separated by commas or blanks, each a host name (which also covers the names
// below it: "example.com" covers "www.example.com"; a leading "." is the same), an IP address,
// or "*" for every host. Names match without regard to case. `entry` gets the one that matched.
bool NoProxyMatches(std::string_view list, std::string_view host, std::string& entry);
