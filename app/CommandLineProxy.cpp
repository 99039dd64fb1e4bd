/*
 * Decides whether a transfer goes through an HTTP proxy, and with which host, port and login.
 * ChooseProxy first settles the source, the command line or else an environment variable picked by
 * the URL's scheme, and then tests the URL's host against one list of exceptions with
 * NoProxyMatches. A returned text is a usage problem. The early returns without a proxy leave
 * choice.Host untouched, so the caller has to pass a choice whose Host is still empty.
 */
#include "app/CommandLineProxy.h"

#include <algorithm>

#include "app/CommandLineCheck.h"
#include "http/UrlSplit.h"
#include "platform/AsciiText.h"

namespace {

using platform::ascii::EqualsNoCase;

// Lower case, without brackets and without the dot of a fully qualified name.
std::string Normalised(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string lower(host);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// An IP address matches only itself: "0.0.1" covers no "127.0.0.1".
bool IsAddress(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// An empty value counts as unset, so an empty https_proxy still lets HTTPS_PROXY be tried.
const char* Set(const TEnvironment& environment, const char* name) {
  const char* value = environment(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The variable that names the proxy for this scheme, lower case first as curl reads them;
// nullptr when none is set.
const char* ProxyVariable(const TEnvironment& environment, bool https) {
  for (const char* name : https ? std::vector<const char*>{"https_proxy", "HTTPS_PROXY"}
                                : std::vector<const char*>{"http_proxy"}) {
    if (Set(environment, name)) return name;
  }
  return nullptr;
}

bool AnyProxyOption(const TCliOptions& options) {
  return options.ProxyPortGiven || !options.ProxyLogin.User.empty() ||
         !options.ProxyLogin.PasswordEnv.empty();
}

}  // namespace

bool NoProxyMatches(std::string_view list, std::string_view host, std::string& entry) {
  const std::string name = Normalised(host);
  std::size_t at = 0;
  while (at < list.size()) {
    // After the last entry find_first_of gives npos; without the cap, end + 1 would wrap to 0 and
    // the loop would start over.
    const std::size_t end = std::min(list.find_first_of(", \t", at), list.size());
    const std::string_view given = list.substr(at, end - at);
    at = end + 1;
    if (given.empty()) continue;
    std::string pattern = Normalised(given);
    if (!pattern.empty() && pattern.front() == '.') pattern.erase(0, 1);
    if (pattern.empty()) continue;
    const bool below = !IsAddress(name) && name.size() > pattern.size() &&
                       name.ends_with(pattern) && name[name.size() - pattern.size() - 1] == '.';
    if (given == "*" || name == pattern || below) {
      entry = std::string(given);
      return true;
    }
  }
  return false;
}

std::string ChooseProxy(const TCliOptions& options, const TEnvironment& environment,
                        TProxyChoice& choice) {
  TUrlParts url;
  SplitUrl(options.URL, url.Proto, url.User, url.Pass, url.Host, url.Port, url.Path);
  const bool https = EqualsNoCase(url.Proto, "https");
  std::string source;
  TCliCredential login = options.ProxyLogin;
  if (options.ProxyGiven) {
    if (options.Proxy.empty()) {
      if (const char* variable = ProxyVariable(environment, https))
        choice.Log.push_back(std::string("Not using the proxy of ") + variable +
                             ": --proxy '' says none");
      return {};
    }
    source = "--proxy";
    choice.Host = options.Proxy;
    choice.Port = options.ProxyPort;
  } else {
    const char* variable = ProxyVariable(environment, https);
    if (variable == nullptr) {
      if (!https && Set(environment, "HTTP_PROXY"))
        choice.Log.push_back("HTTP_PROXY is not used (as curl does not): set http_proxy");
      if (AnyProxyOption(options))
        return "the proxy options need a proxy: --proxy HOST, or " +
               std::string(https ? "https_proxy" : "http_proxy") + " in the environment";
      return {};
    }
    // Comes before the value is parsed, so a malformed proxy variable is no error when --socks is
    // given.
    if (!options.SocksHost.empty()) {
      choice.Log.push_back(std::string("Not using the proxy of ") + variable + " with --socks");
      return {};
    }
    // ProxyVariable returns only names whose value is set and not empty, so this string is never
    // built from nullptr.
    const std::string value = environment(variable);
    TUrlParts proxy;
    const std::string what = std::string("proxy of ") + variable;
    if (std::string problem = CheckUrl(value, what.c_str(), proxy); !problem.empty())
      return problem;
    if (proxy.Path != "" && proxy.Path != "/")
      return "the " + what + " names no path, not '" + proxy.Path + "'";
    source = variable;
    choice.Host = proxy.Host;
    choice.Port = proxy.Port.empty() ? options.ProxyPort : proxy.Port;
    // The URL's login counts only when no proxy user was given, so one login's user never gets the
    // other's password. A URL with a user but no password leaves login.Password as the options had
    // it.
    if (login.User.empty()) {
      login.User = proxy.User;
      if (!proxy.Pass.empty()) login.Password = proxy.Pass;
    }
  }
  // The exceptions: --noproxy, or else the environment's.
  std::string listName = "--noproxy";
  std::string list = options.NoProxy.value_or("");
  // Being given matters here, not being non-empty: --noproxy '' replaces the environment's list
  // with no exceptions, and an empty no_proxy likewise keeps NO_PROXY from being read.
  if (!options.NoProxy) {
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
      if (const char* value = environment(name)) {
        listName = name;
        list = value;
        break;
      }
    }
  }
  if (std::string entry; NoProxyMatches(list, url.Host, entry)) {
    choice.Log.push_back("Not using the proxy of " + source + " for '" + url.Host +
                         "': " + listName + " names '" + entry + "'");
    // Undoes the choice made above; an empty Host is what tells the caller to connect directly.
    choice.Host.clear();
    choice.Port.clear();
    return {};
  }
  if (source != "--proxy") choice.Log.push_back("Proxy from the environment variable " + source);
  choice.Login = login;
  return {};
}
