#pragma once
// The command line's checks of what names a server: URLs, the HTTP proxy and the SOCKS server.
// Each returns empty when the text is fine, else a one-line problem without the program name.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct TUrlParts {
  std::string Proto, User, Pass, Host, Port, Path;
};

bool IsPortNumber(std::string_view text);

// Splits `url` into `parts` and checks that it names one host and port over http (and https
// when httpsToo). `what` names it in the message ("URL", "proxy").
std::string CheckUrl(const std::string& url, const char* what, TUrlParts& parts,
                     bool httpsToo = false);

// Where the password of the user info in `url` sits: offset and length (0 when it has none).
std::pair<std::size_t, std::size_t> UrlPasswordSpan(std::string_view url);

// "NAME" or "NAME:PASSWORD", split at the first colon.
struct TUserAndPassword {
  std::string User;
  std::optional<std::string> Password;
};
TUserAndPassword SplitUserOption(const std::string& text);

// A SOCKS server as --socks takes it: HOST:PORT, or a proxy URL in curl's manner
// (socks4://, socks4a://, socks5://, socks5h:// [USER[:PASSWORD]@]HOST[:PORT], port 1080 by
// default).
struct TSocksServer {
  std::string Host;
  std::string Port;
  std::string Level;         // "4", "4A" or "5" as the URL names it; empty for HOST:PORT
  bool RemoteNames = false;  // socks4a:// and socks5h://: the SOCKS server looks names up
  std::string User;
  std::optional<std::string> Password;
};
std::string ParseSocksServer(const std::string& text, TSocksServer& server);
