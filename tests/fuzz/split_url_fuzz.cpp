// Feeds arbitrary bytes to the URL splitter and its helpers. The bytes before
// the first NUL are the URL, the rest the base path. Besides crashes it checks
// what must hold for any input: an absolute URL's parts are pieces of the URL,
// and its path is what the URL ends with.

#include <cstddef>
#include <cstdint>
#include <string>

#include "http/DocumentName.h"
#include "http/UrlSplit.h"

namespace {

bool Contains(const std::string& whole, const std::string& part) {
  return whole.find(part) != std::string::npos;
}

bool EndsWith(const std::string& whole, const std::string& tail) {
  return whole.size() >= tail.size() &&
         whole.compare(whole.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string url = input.substr(0, nul);
  const std::string base = nul == std::string::npos ? std::string() : input.substr(nul + 1);

  std::string proto = "x", user = "x", pass = "x", host = "x", port = "x", path = base;
  SplitUrl(url, proto, user, pass, host, port, path);

  const bool relative = url.rfind("./", 0) == 0 || url.rfind("../", 0) == 0;
  if (relative) {
    if (!proto.empty() || !user.empty() || !pass.empty() || !host.empty() || !port.empty())
      __builtin_trap();
  } else {
    if (!Contains(url, user) || !Contains(url, pass) || !Contains(url, host) ||
        !Contains(url, port) || !EndsWith(url, path))
      __builtin_trap();
  }

  (void)LastPos(base, url);
  (void)UrlBase(url);
  std::string name = DeriveDocumentName(path);
  if (name.empty() || name.size() > 255) __builtin_trap();
  ReplaceExt(name, base);
  return 0;
}
