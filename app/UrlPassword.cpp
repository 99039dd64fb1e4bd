#include "app/UrlPassword.h"

#include "http/UrlSplit.h"

namespace {

struct TParts {
  std::string Proto, User, Pass, Host, Port, Path;
};

TParts Split(const std::string& url) {
  TParts parts;
  SplitUrl(url, parts.Proto, parts.User, parts.Pass, parts.Host, parts.Port, parts.Path);
  return parts;
}

bool SameTarget(const TParts& a, const TParts& b) {
  return a.Proto == b.Proto && a.User == b.User && a.Host == b.Host && a.Port == b.Port &&
         a.Path == b.Path;
}

}  // namespace

TUrlPassword SplitUrlPassword(const std::string& url) {
  const TParts parts = Split(url);
  if (parts.Pass.empty()) return {url, {}};
  // The user information starts the authority, and nothing before it holds an "@".
  const std::string userInfo = parts.User + ":" + parts.Pass + "@";
  const std::size_t at = url.find(userInfo);
  if (at != std::string::npos) {
    std::string stripped = url;
    stripped.erase(at + parts.User.size(), 1 + parts.Pass.size());
    const TParts check = Split(stripped);
    if (check.Pass.empty() && SameTarget(check, parts)) return {stripped, parts.Pass};
  }
  return {{}, url};
}

TUrlLogin SplitUrlLogin(const std::string& url) {
  const TParts parts = Split(url);
  if (parts.User.empty() && parts.Pass.empty()) return {url, {}, {}};
  // The user information as typed, in each of the forms the splitter reads alike.
  for (const std::string& userInfo :
       {parts.User + ":" + parts.Pass + "@", parts.User + "@", parts.User + ":@"}) {
    const std::size_t at = url.find(userInfo);
    if (at == std::string::npos) continue;
    std::string stripped = url;
    stripped.erase(at, userInfo.size());
    const TParts check = Split(stripped);
    if (check.User.empty() && check.Pass.empty() && check.Proto == parts.Proto &&
        check.Host == parts.Host && check.Port == parts.Port && check.Path == parts.Path) {
      return {stripped, parts.User, parts.Pass};
    }
  }
  // Put together again from its parts, so that the login never stays in what is shown.
  std::string rebuilt = parts.Proto.empty() ? std::string() : parts.Proto + "://";
  rebuilt += parts.Host;
  if (!parts.Port.empty()) rebuilt += ":" + parts.Port;
  return {rebuilt + parts.Path, parts.User, parts.Pass};
}

std::string JoinUrlPassword(const std::string& url, const std::string& password) {
  if (password.empty()) return url;
  if (url.empty()) return password;
  const TParts parts = Split(url);
  if (!parts.Pass.empty()) return url;
  const std::size_t at = url.find(parts.User + "@");
  if (at == std::string::npos) return url;
  std::string joined = url;
  joined.insert(at + parts.User.size(), ":" + password);
  const TParts check = Split(joined);
  if (check.Pass == password && SameTarget(check, parts)) return joined;
  return url;
}
