#include "http/UrlSplit.h"

#include <algorithm>

#include "platform/AsciiText.h"

namespace {

constexpr auto npos = std::string_view::npos;

using platform::ascii::StartsWith;
using platform::ascii::StartsWithNoCase;

bool IsProtocolChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The base's directory: up to and including its last "/", or "/" when it has
// none. The result always ends with "/".
std::string BaseDirectory(std::string_view base) {
  const std::size_t slash = LastPos("/", base);
  if (slash == npos) return "/";
  return std::string(base.substr(0, slash + 1));
}

// Each leading "../" climbs one level; "/" is as high as it goes.
std::string ResolveParent(std::string_view base, std::string_view rest) {
  std::string dir = BaseDirectory(base);
  for (;;) {
    dir.pop_back();
    const std::size_t slash = LastPos("/", dir);
    if (slash == npos)
      dir = "/";
    else
      dir.resize(slash + 1);
    if (!StartsWith(rest, "../")) break;
    rest.remove_prefix(3);
  }
  dir += rest;
  return dir;
}

void SplitUserInfo(std::string_view userInfo, std::string& User, std::string& Pass) {
  // The user name ends at the first ":", so the password may hold ":" and "@".
  const std::size_t sep = userInfo.find(':');
  if (sep == npos) {
    User = userInfo;
  } else {
    User = userInfo.substr(0, sep);
    Pass = userInfo.substr(sep + 1);
  }
}

// A host in brackets ("[::1]", "[fe80::1%25eth0]") is kept whole, brackets included: its
// colons are no port separator. False when the host part does not start with "[".
bool SplitBracketedHost(std::string_view authority, std::string& User, std::string& Pass,
                        std::string& Host, std::string& Port) {
  const std::size_t at = authority.rfind('@');
  const std::size_t hostStart = at == npos ? 0 : at + 1;
  const std::string_view hostPort = authority.substr(hostStart);
  if (hostPort.empty() || hostPort[0] != '[') return false;
  const std::size_t close = hostPort.find(']');
  if (close == npos) {
    // Unterminated: the whole rest names the host, which then resolves to nothing.
    Host = hostPort;
  } else {
    Host = hostPort.substr(0, close + 1);
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      const std::size_t colon = after.rfind(':');
      // Anything else after the "]" makes the host malformed rather than quietly dropped.
      if (colon == npos)
        Host = hostPort;
      else if (colon != 0)
        Host = hostPort.substr(0, close + 1 + colon);
      if (colon != npos) Port = after.substr(colon + 1);
    }
  }
  if (at != npos) SplitUserInfo(authority.substr(0, at), User, Pass);
  return true;
}

void SplitAuthority(std::string_view authority, std::string& User, std::string& Pass,
                    std::string& Host, std::string& Port) {
  if (SplitBracketedHost(authority, User, Pass, Host, Port)) return;
  const std::size_t colon = authority.rfind(':');
  const std::size_t at = authority.rfind('@');
  if (colon == npos && at == npos) {
    Host = authority;
    return;
  }
  // The port counts only when its ":" follows the last "@"; a ":" before it
  // belongs to the user information.
  if (colon != npos && (at == npos || at < colon)) {
    const std::size_t hostStart = at == npos ? 0 : at + 1;
    Port = authority.substr(colon + 1);
    Host = authority.substr(hostStart, colon - hostStart);
    if (at == npos) return;
  } else {
    Host = authority.substr(at + 1);
  }
  SplitUserInfo(authority.substr(0, at), User, Pass);
}

}  // namespace

void SplitUrl(const std::string& URL, std::string& Proto, std::string& User, std::string& Pass,
              std::string& Host, std::string& Port, std::string& Path) {
  // Copies first: the outputs are emptied below and may alias URL.
  const std::string url = URL;
  const std::string base = Path;
  Proto.clear();
  User.clear();
  Pass.clear();
  Host.clear();
  Port.clear();
  Path.clear();
  if (url.empty()) return;

  const std::string_view u = url;
  if (StartsWith(u, "./")) {
    Path = BaseDirectory(base);
    Path += u.substr(2);
    return;
  }
  if (StartsWith(u, "../")) {
    Path = ResolveParent(base, u.substr(3));
    return;
  }

  std::string_view rest;  // authority followed by path
  const std::size_t sep = u.find("://");
  if (sep != npos && std::all_of(u.begin(), u.begin() + sep, IsProtocolChar)) {
    Proto = u.substr(0, sep);
    rest = u.substr(sep + 3);
  } else {
    // A "://" after other characters (a capital letter, or inside a query)
    // ends no protocol, but still marks the URL as meant for http.
    if (sep != npos) Proto = "http";
    if (u[0] == '/') {
      Proto = "http";
      if (u.size() > 1 && u[1] != '/') {
        Path = url;
        return;
      }
      rest = u.substr(std::min<std::size_t>(2, u.size()));
    } else if (StartsWithNoCase(u, "http:")) {
      Proto = "http";
      // Only "http://" introduces an authority; anything else after "http:"
      // is a path on the current server.
      if (!StartsWith(u.substr(5), "//")) {
        Path = u.substr(5);
        return;
      }
      rest = u.substr(7);
    } else if (StartsWithNoCase(u, "mailto:")) {
      Proto = "mailto";
      rest = u.substr(7);
    } else {
      rest = u;
    }
  }

  // A "?" before the first "/" starts the path as well.
  const std::size_t pathStart = rest.find_first_of("/?");
  std::string_view authority = rest;
  if (pathStart != npos) {
    Path = rest.substr(pathStart);
    authority = rest.substr(0, pathStart);
  }
  SplitAuthority(authority, User, Pass, Host, Port);
}

std::size_t LastPos(std::string_view Sub, std::string_view S) {
  if (Sub.empty() || S.empty()) return std::string::npos;
  return S.rfind(Sub);
}

std::string UrlBase(std::string_view S) {
  const std::string_view beforeQuery = S.substr(0, S.find('?'));
  const std::size_t last = beforeQuery.find_last_of("/:");
  if (last == npos) return {};
  return std::string(S.substr(0, last + 1));
}

void ReplaceExt(std::string& FName, std::string_view Ext) {
  const std::size_t dot = FName.rfind('.');
  if (dot == std::string::npos)
    FName += '.';
  else
    FName.resize(dot + 1);
  FName += Ext;
}

namespace http {

std::string UrlHostAddress(std::string_view Host) {
  if (Host.size() < 2 || Host.front() != '[' || Host.back() != ']') return std::string(Host);
  std::string address(Host.substr(1, Host.size() - 2));
  const std::size_t zone = address.find("%25");
  if (zone != std::string::npos) address.erase(zone + 1, 2);
  return address;
}

std::string UrlHostForRequest(std::string_view Host) {
  if (Host.size() < 2 || Host.front() != '[' || Host.back() != ']') return std::string(Host);
  const std::size_t zone = Host.find('%');
  if (zone == npos) return std::string(Host);
  return std::string(Host.substr(0, zone)) + "]";
}

}  // namespace http
