#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"
#include "http/DocumentName.h"
#include "http/UrlSplit.h"
#include "net/SocksLevel.h"
#include "net/WSocketResolve.h"
#include "platform/AsciiText.h"

namespace {

// Options that take a value; every one lands in a text field first and is checked after.
struct TValueOption {
  std::string_view Name;
  std::string_view Short;  // "" when there is none
  std::string_view Key;
};

constexpr TValueOption ValueOptions[] = {
    {"--proxy", "-x", "proxy"},
    {"--proxy-port", "", "proxy-port"},
    {"--proxy-user", "", "proxy-user"},
    {"--proxy-password-env", "", "proxy-password-env"},
    {"--user", "-u", "user"},
    {"--password-env", "", "password-env"},
    {"--socks", "", "socks"},
    {"--socks-level", "", "socks-level"},
    {"--socks-user", "", "socks-user"},
    {"--socks-password-env", "", "socks-password-env"},
    {"--connect-timeout", "", "connect-timeout"},
    {"--idle-timeout", "", "idle-timeout"},
    {"--max-time", "", "max-time"},
    {"--cacert", "", "cacert"},
};

struct TGiven {
  std::vector<std::pair<std::string, std::string>> Values;  // key, value; the last one counts
  bool Has(std::string_view key) const {
    return std::any_of(Values.begin(), Values.end(), [&](const auto& v) { return v.first == key; });
  }
  std::string Get(std::string_view key, std::string fallback = {}) const {
    for (auto it = Values.rbegin(); it != Values.rend(); ++it) {
      if (it->first == key) return it->second;
    }
    return fallback;
  }
};

TCliParseResult Fail(std::string error) {
  TCliParseResult result;
  result.Ok = false;
  result.Error = std::move(error);
  return result;
}

const TValueOption* FindValueOption(std::string_view name) {
  for (const TValueOption& option : ValueOptions) {
    if (option.Name == name || (!option.Short.empty() && option.Short == name)) return &option;
  }
  return nullptr;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsPortNumber(std::string_view text) {
  if (!AllDigits(text) || text.size() > 5) return false;
  const int port = std::stoi(std::string(text));
  return port >= 1 && port <= 65535;
}

using platform::ascii::EqualsNoCase;

// The parts of a URL the client can use, or why it cannot. `what` names it in the message.
struct TUrlParts {
  std::string Proto, User, Pass, Host, Port, Path;
};

// A host the splitter took apart without complaint but that names no one host and port: an
// IPv6 address without brackets, a bracket left open, two ports. Empty when it is fine.
std::string CheckHost(const std::string& url, const char* what, const TUrlParts& parts) {
  const std::string& host = parts.Host;
  const std::string named = std::string(what) + " '" + url + "'";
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
  if (IsIPv6Address(host + ":" + parts.Port) || IsIPv6Address(host))
    return "an IPv6 address goes in brackets (http://[::1]:8080/), not as in the " + named;
  return "the " + named + " names more than one port";
}

std::string CheckUrl(const std::string& url, const char* what, TUrlParts& parts,
                     bool httpsToo = false) {
  SplitUrl(url, parts.Proto, parts.User, parts.Pass, parts.Host, parts.Port, parts.Path);
  if (!parts.Proto.empty() && !EqualsNoCase(parts.Proto, "http") &&
      !(httpsToo && EqualsNoCase(parts.Proto, "https"))) {
    return "unsupported protocol '" + parts.Proto + "' in the " + what + " '" + url +
           (httpsToo ? "' (only http and https are supported)" : "' (only http is supported)");
  }
  if (parts.Host.empty()) return std::string("no host in the ") + what + " '" + url + "'";
  if (std::string problem = CheckHost(url, what, parts); !problem.empty()) return problem;
  if (!parts.Port.empty() && !IsPortNumber(parts.Port)) {
    return "the port of the " + std::string(what) + " '" + url +
           "' must be a number from 1 to 65535";
  }
  return {};
}

std::string ParseSeconds(const TGiven& given, std::string_view key, std::uint32_t& seconds) {
  if (!given.Has(key)) return {};
  const std::string text = given.Get(key);
  if (!AllDigits(text) || text.size() > 6) {
    return "--" + std::string(key) + " needs whole seconds (0 for none), not '" + text + "'";
  }
  seconds = static_cast<std::uint32_t>(std::stoul(text));
  return {};
}

// Checks the SOCKS options together; splits --socks into host and port. Empty when fine.
std::string CheckSocks(TCliOptions& options, const TGiven& given) {
  if (!given.Has("socks")) {
    for (const char* key : {"socks-level", "socks-user", "socks-password-env"}) {
      if (given.Has(key)) return std::string("option '--") + key + "' needs --socks HOST:PORT";
    }
    return std::string();
  }
  const std::string server = given.Get("socks");
  const std::size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0 || !IsPortNumber(server.substr(colon + 1)))
    return "--socks needs HOST:PORT with a port from 1 to 65535, not '" + server + "'";
  options.SocksHost = server.substr(0, colon);
  options.SocksPort = server.substr(colon + 1);
  const std::string level = given.Get("socks-level", "5");
  options.SocksLevel = SocksLevelOf(level);
  options.SocksUser = given.Get("socks-user");
  options.SocksPasswordEnv = given.Get("socks-password-env");
  if (options.SocksLevel.empty()) return "--socks-level must be 4, 4A or 5, not '" + level + "'";
  if (!options.SocksPasswordEnv.empty() && options.SocksLevel != "5")
    return "a SOCKS password is used at level 5 only";
  if (!options.SocksPasswordEnv.empty() && options.SocksUser.empty())
    return "--socks-password-env needs --socks-user NAME";
  return std::string();
}

// Splits --proxy ([http://][user[:password]@]host[:port]) and checks its companions.
std::string CheckProxy(TCliOptions& options, const TGiven& given) {
  if (!given.Has("proxy")) {
    for (const char* key : {"proxy-port", "proxy-user", "proxy-password-env"}) {
      if (given.Has(key)) return std::string("option '--") + key + "' needs --proxy HOST";
    }
    return {};
  }
  TUrlParts proxy;
  if (std::string problem = CheckUrl(given.Get("proxy"), "proxy", proxy); !problem.empty())
    return problem;
  if (proxy.Path != "" && proxy.Path != "/")
    return "the proxy names no path, not '" + proxy.Path + "'";
  const std::string port = given.Get("proxy-port", "80");
  if (!IsPortNumber(port))
    return "--proxy-port must be a number from 1 to 65535, not '" + port + "'";
  options.Proxy = proxy.Host;
  options.ProxyPort = proxy.Port.empty() ? port : proxy.Port;
  options.ProxyUser = given.Get("proxy-user", proxy.User);
  options.ProxyPasswordInUrl = proxy.Pass;
  options.ProxyPasswordEnv = given.Get("proxy-password-env");
  if (!options.ProxyPasswordEnv.empty() && options.ProxyUser.empty())
    return "--proxy-password-env needs --proxy-user NAME";
  return {};
}

}  // namespace

TCliParseResult ParseCommandLine(const std::vector<std::string>& args) {
  TCliParseResult result;
  TCliOptions& options = result.Options;
  if (args.empty()) return result;

  std::vector<std::string> positional;
  TGiven given;
  bool optionsEnded = false;
  bool help = false;
  bool version = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version" || arg == "-V") {
      version = true;
    } else if (arg == "--quiet" || arg == "-q") {
      options.Quiet = true;
    } else if (arg == "--insecure" || arg == "-k") {
      options.Insecure = true;
    } else {
      const bool isLong = arg.starts_with("--");
      const std::size_t equals = isLong ? arg.find('=') : std::string::npos;
      // "-xHOST" and "-uNAME" as well as "-x HOST".
      const std::string name = isLong ? arg.substr(0, equals) : arg.substr(0, 2);
      const TValueOption* option = FindValueOption(name);
      if (option == nullptr) {
        if (name.starts_with("--socks-password")) {
          return Fail(
              "a SOCKS password is never taken from the command line; use --socks-password-env "
              "VAR");
        }
        if (name.starts_with("--proxy-password")) {
          return Fail(
              "a proxy password is never taken from the command line; use --proxy-password-env "
              "VAR");
        }
        if (name.starts_with("--password")) {
          return Fail("a password is never taken from the command line; use --password-env VAR");
        }
        return Fail("unknown option '" + name + "'");
      }
      std::string value;
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
      } else if (!isLong && arg.size() > 2) {
        value = arg.substr(2);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        return Fail("option '" + name + "' needs a value");
      }
      given.Values.emplace_back(std::string(option->Key), value);
    }
  }

  if (help) {
    options.Command = TCliCommand::Help;
    return result;
  }
  if (version) {
    options.Command = TCliCommand::Version;
    return result;
  }
  if (positional.empty()) return Fail("no command given");
  if (positional[0] == "get") {
    options.Command = TCliCommand::Get;
  } else if (positional[0] == "put") {
    options.Command = TCliCommand::Put;
  } else {
    return Fail("unknown command '" + positional[0] + "'");
  }
  const bool get = options.Command == TCliCommand::Get;
  if (positional.size() < 2) return Fail(positional[0] + " needs a URL");
  if (positional.size() < 3 && !get) return Fail("put needs a URL and a local file name");
  if (positional.size() > 3) return Fail("unexpected argument '" + positional[3] + "'");
  options.URL = positional[1];
  TUrlParts url;
  if (std::string problem = CheckUrl(options.URL, "URL", url, true); !problem.empty())
    return Fail(problem);
  if (positional.size() == 3) {
    options.File = positional[2];
  } else {
    // Named as the window would store it: the URL's last path segment.
    const std::string path = url.Path.substr(0, url.Path.find('?'));
    if (path.empty() || path.back() == '/')
      return Fail("the URL '" + options.URL + "' names no file; give FILE");
    options.File = DeriveDocumentName(url.Path);
  }
  if (options.File.empty()) return Fail("the local file name is empty");

  options.User = given.Get("user");
  options.PasswordEnv = given.Get("password-env");
  if (!options.PasswordEnv.empty() && options.User.empty())
    return Fail("--password-env needs --user NAME");
  if (std::string problem = CheckProxy(options, given); !problem.empty()) return Fail(problem);
  if (std::string problem = CheckSocks(options, given); !problem.empty()) return Fail(problem);
  for (const auto& [key, field] :
       {std::pair{"connect-timeout", &options.ConnectTimeout},
        std::pair{"idle-timeout", &options.IdleTimeout}, std::pair{"max-time", &options.MaxTime}}) {
    if (std::string problem = ParseSeconds(given, key, *field); !problem.empty())
      return Fail(problem);
  }
  options.CaFile = given.Get("cacert");
  if (given.Has("cacert")) {
    std::error_code error;
    if (options.CaFile.empty() || !std::filesystem::is_regular_file(options.CaFile, error))
      return Fail("--cacert needs a readable PEM file, not '" + options.CaFile + "'");
  }
  return result;
}

std::string CommandLineUsage() {
  return "Usage: brindlewick                            open the window\n"
         "       brindlewick get URL [FILE] [options]   download URL into FILE\n"
         "       brindlewick put URL FILE [options]     upload FILE to URL with PUT\n"
         "\n"
         "FILE '-' is standard output (get) or standard input (put). Without FILE, get names\n"
         "the file after the URL's last path segment. get writes into a temporary file beside\n"
         "FILE and puts it in place only when the transfer succeeded; after a failure FILE is\n"
         "untouched and what arrived is kept as FILE.part.\n"
         "\n"
         "Options:\n"
         "  -x, --proxy [http://][USER[:PASSWORD]@]HOST[:PORT]\n"
         "                           HTTP proxy\n"
         "      --proxy-port PORT    proxy port when --proxy names none (default 80)\n"
         "      --proxy-user NAME    user name for the proxy (Proxy-Authorization: Basic)\n"
         "      --proxy-password-env VAR\n"
         "                           read the proxy password from environment variable VAR\n"
         "  -u, --user NAME          user name for Basic authentication; without\n"
         "                           --password-env the password is asked for on the terminal\n"
         "      --password-env VAR   read the password from environment variable VAR\n"
         "      --socks HOST:PORT    connect through this SOCKS server\n"
         "      --socks-level 4|4A|5 SOCKS version (default 5)\n"
         "      --socks-user NAME    SOCKS user name (at level 5 it logs in, with the password)\n"
         "      --socks-password-env VAR\n"
         "                           read the SOCKS password (level 5) from variable VAR\n"
         "      --connect-timeout S  give up when looking up and connecting take S seconds\n"
         "      --idle-timeout S     give up when no byte moves for S seconds\n"
         "      --max-time S         give up when the whole transfer takes S seconds\n"
         "                           (timeouts: whole seconds; none by default)\n"
         "      --cacert FILE        trust the certificate authorities in FILE (PEM) as well\n"
         "                           as the system's\n"
         "  -k, --insecure           do not verify the server's certificate (https)\n"
         "  -q, --quiet              no log lines and no progress: only errors and the result\n"
         "  -h, --help               show this help\n"
         "  -V, --version            show the version\n"
         "\n"
         "The exchange is logged on standard error, the result on standard output.\n"
         "Passwords are never taken from the command line itself.\n"
         "\n"
         "Exit status:\n"
         "  0  success\n"
         "  1  any other failure\n"
         "  2  usage error (bad option, malformed URL, a protocol other than http and https,\n"
         "     no terminal to ask for a password)\n"
         "  3  local file error (cannot create, open, read or write FILE; disk full)\n"
         "  4  network failure (name not resolved, refused, reset, unreachable, timed out;\n"
         "     a proxy or SOCKS server refused or closed the connection)\n"
         "  5  TLS failure (handshake refused, certificate not trusted, wrong name, expired)\n"
         "  6  authentication refused (401, 407, SOCKS user and password)\n"
         "  7  protocol error (no or malformed status line, incomplete body, header too\n"
         "     large, too many relocations)\n"
         "  8  any other server answer of 400 or more; a redirection not followed (3xx\n"
         "     without Location)\n"
         "  130  interrupted by Ctrl-C (143: ended by SIGTERM)\n";
}
