#include "app/CommandLineCheck.h"

#include <algorithm>

#include "http/UrlSplit.h"
#include "net/WSocketResolve.h"
#include "platform/AsciiText.h"

namespace {

using platform::ascii::EqualsNoCase;

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The URL as messages show it: a password in it masked.
std::string Shown(const std::string& url) {
  const auto [offset, length] = UrlPasswordSpan(url);
  if (length == 0) return url;
  return url.substr(0, offset) + "****" + url.substr(offset + length);
}

// A host the splitter took apart without complaint but that names no one host and port: an
// IPv6 address without brackets, a bracket left open, two ports. Empty when it is fine.
std::string CheckHost(const std::string& url, const char* what, const TUrlParts& parts) {
  const std::string& host = parts.Host;
  const std::string named = std::string(what) + " '" + Shown(url) + "'";
  if (host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string::npos) return "the '[' of the host in the " + named + " is not closed";
    if (close + 1 == host.size()) return {};
    // What the splitter left between "]" and the port.
    const std::string after = host.substr(close + 1);
    if (after.front() == ':') return "the " + named + " names more than one port";
    return "unexpected '" + after + "' after the ']' of the host in the " + named;
  }
  if (host.find(':') == std::string::npos) return {};
  // Its last ":" was taken for the port's.
  if (net::IsIPv6Address(host + ":" + parts.Port) || net::IsIPv6Address(host))
    return "an IPv6 address goes in brackets (http://[::1]:8080/), not as in the " + named;
  return "the " + named + " names more than one port";
}

// The SOCKS level a proxy URL's scheme names; empty for a scheme that names none.
struct TSocksScheme {
  std::string_view Scheme;
  std::string_view Level;
  bool RemoteNames;  // the SOCKS server looks the web server's name up
};
constexpr TSocksScheme SocksSchemes[] = {
    {"socks4", "4", false},
    {"socks4a", "4A", true},
    {"socks5", "5", false},
    {"socks5h", "5", true},
};

}  // namespace

bool IsPortNumber(std::string_view text) {
  if (!AllDigits(text) || text.size() > 5) return false;
  const int port = std::stoi(std::string(text));
  return port >= 1 && port <= 65535;
}

std::string CheckUrl(const std::string& url, const char* what, TUrlParts& parts, bool httpsToo) {
  SplitUrl(url, parts.Proto, parts.User, parts.Pass, parts.Host, parts.Port, parts.Path);
  if (!parts.Proto.empty() && !EqualsNoCase(parts.Proto, "http") &&
      !(httpsToo && EqualsNoCase(parts.Proto, "https"))) {
    return "unsupported protocol '" + parts.Proto + "' in the " + what + " '" + Shown(url) +
           (httpsToo ? "' (only http and https are supported)" : "' (only http is supported)");
  }
  if (parts.Host.empty()) return std::string("no host in the ") + what + " '" + Shown(url) + "'";
  if (std::string problem = CheckHost(url, what, parts); !problem.empty()) return problem;
  if (!parts.Port.empty() && !IsPortNumber(parts.Port)) {
    return "the port of the " + std::string(what) + " '" + Shown(url) +
           "' must be a number from 1 to 65535";
  }
  return {};
}

std::pair<std::size_t, std::size_t> UrlPasswordSpan(std::string_view url) {
  // As the splitter reads it: the user info ends at the authority's last "@", the user name
  // at its first ":".
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t end = std::min(url.find('/', start), url.size());
  const std::string_view authority = url.substr(start, end - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {0, 0};
  const std::size_t colon = authority.find(':');
  if (colon == std::string_view::npos || colon > at) return {0, 0};
  return {start + colon + 1, at - colon - 1};
}

TUserAndPassword SplitUserOption(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return {text, std::nullopt};
  return {text.substr(0, colon), text.substr(colon + 1)};
}

std::string ParseSocksServer(const std::string& text, TSocksServer& server) {
  const std::size_t scheme = text.find("://");
  if (scheme == std::string::npos) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || !IsPortNumber(text.substr(colon + 1)))
      return "--socks needs HOST:PORT with a port from 1 to 65535, not '" + Shown(text) + "'";
    server.Host = text.substr(0, colon);
    server.Port = text.substr(colon + 1);
    return {};
  }
  const std::string name = text.substr(0, scheme);
  const auto known =
      std::find_if(std::begin(SocksSchemes), std::end(SocksSchemes),
                   [&](const TSocksScheme& s) { return EqualsNoCase(name, s.Scheme); });
  if (known == std::end(SocksSchemes))
    return "unsupported protocol '" + name + "' in --socks '" + Shown(text) +
           "' (socks4://, socks4a://, socks5:// or socks5h://)";
  // The rest reads as the authority of an http URL would.
  TUrlParts parts;
  if (std::string problem = CheckUrl("http://" + text.substr(scheme + 3), "SOCKS server", parts);
      !problem.empty()) {
    // Named as the user wrote it.
    const std::string written = Shown("http://" + text.substr(scheme + 3));
    if (const std::size_t at = problem.find(written); at != std::string::npos)
      problem.replace(at, written.size(), Shown(text));
    return problem;
  }
  if (parts.Path != "" && parts.Path != "/")
    return "the SOCKS server names no path, not '" + parts.Path + "'";
  server.Host = parts.Host;
  server.Port = parts.Port.empty() ? "1080" : parts.Port;
  server.Level = std::string(known->Level);
  server.RemoteNames = known->RemoteNames;
  server.User = parts.User;
  if (!parts.Pass.empty()) server.Password = parts.Pass;
  return {};
}
