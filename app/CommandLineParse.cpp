#include <algorithm>
#include <string_view>
#include <vector>

#include "app/CommandLine.h"

namespace {

struct TValueOption {
  std::string_view Name;
  std::string TCliOptions::*Field;
};

constexpr TValueOption ValueOptions[] = {
    {"--proxy", &TCliOptions::Proxy},
    {"--proxy-port", &TCliOptions::ProxyPort},
    {"--user", &TCliOptions::User},
    {"--password-env", &TCliOptions::PasswordEnv},
    {"--socks", &TCliOptions::SocksHost},
    {"--socks-level", &TCliOptions::SocksLevel},
    {"--socks-user", &TCliOptions::SocksUser},
    {"--socks-password-env", &TCliOptions::SocksPasswordEnv},
};

TCliParseResult Fail(std::string error) {
  TCliParseResult result;
  result.Ok = false;
  result.Error = std::move(error);
  return result;
}

const TValueOption* FindValueOption(std::string_view name) {
  for (const TValueOption& option : ValueOptions) {
    if (option.Name == name) return &option;
  }
  return nullptr;
}

bool IsPortNumber(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const int port = std::stoi(std::string(text));
  return port >= 1 && port <= 65535;
}

// Checks the SOCKS options together; splits --socks into host and port. Empty when fine.
std::string CheckSocks(TCliOptions& options, const std::vector<std::string>& given) {
  const bool socks = std::find(given.begin(), given.end(), "--socks") != given.end();
  if (!socks) {
    for (const char* name : {"--socks-level", "--socks-user", "--socks-password-env"}) {
      if (std::find(given.begin(), given.end(), name) != given.end())
        return std::string("option '") + name + "' needs --socks HOST:PORT";
    }
    return std::string();
  }
  const std::string server = options.SocksHost;
  const std::size_t colon = server.rfind(':');
  if (colon == std::string::npos || colon == 0 || !IsPortNumber(server.substr(colon + 1)))
    return "--socks needs HOST:PORT with a port from 1 to 65535, not '" + server + "'";
  options.SocksHost = server.substr(0, colon);
  options.SocksPort = server.substr(colon + 1);
  if (options.SocksLevel == "4a") options.SocksLevel = "4A";
  if (options.SocksLevel != "4" && options.SocksLevel != "4A" && options.SocksLevel != "5")
    return "--socks-level must be 4, 4A or 5, not '" + options.SocksLevel + "'";
  if (!options.SocksPasswordEnv.empty() && options.SocksLevel != "5")
    return "a SOCKS password is used at level 5 only";
  if (!options.SocksPasswordEnv.empty() && options.SocksUser.empty())
    return "--socks-password-env needs --socks-user NAME";
  return std::string();
}

}  // namespace

TCliParseResult ParseCommandLine(const std::vector<std::string>& args) {
  TCliParseResult result;
  TCliOptions& options = result.Options;
  if (args.empty()) return result;

  std::vector<std::string> positional;
  std::vector<std::string> given;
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
    } else if (arg == "--version") {
      version = true;
    } else {
      const std::size_t equals = arg.find('=');
      const std::string name = arg.substr(0, equals);
      const TValueOption* option = FindValueOption(name);
      if (option == nullptr) {
        if (name.starts_with("--socks-password")) {
          return Fail(
              "a SOCKS password is never taken from the command line; use --socks-password-env "
              "VAR");
        }
        if (name.starts_with("--password")) {
          return Fail("a password is never taken from the command line; use --password-env VAR");
        }
        return Fail("unknown option '" + name + "'");
      }
      if (equals != std::string::npos) {
        options.*(option->Field) = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        options.*(option->Field) = args[++i];
      } else {
        return Fail("option '" + name + "' needs a value");
      }
      given.push_back(name);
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
  if (positional.size() < 3) return Fail(positional[0] + " needs a URL and a local file name");
  if (positional.size() > 3) return Fail("unexpected argument '" + positional[3] + "'");
  options.URL = positional[1];
  options.File = positional[2];
  if (std::string problem = CheckSocks(options, given); !problem.empty()) return Fail(problem);
  return result;
}

std::string CommandLineUsage() {
  return "Usage: brindlewick                          open the window\n"
         "       brindlewick get URL FILE [options]   download URL into FILE\n"
         "       brindlewick put URL FILE [options]   upload FILE to URL with PUT\n"
         "\n"
         "Options:\n"
         "  --proxy HOST          HTTP proxy (may be HOST:PORT)\n"
         "  --proxy-port PORT     proxy port when HOST names none (default 80)\n"
         "  --user NAME           user name for Basic authentication\n"
         "  --password-env VAR    read the password from environment variable VAR\n"
         "  --socks HOST:PORT     connect through this SOCKS server\n"
         "  --socks-level 4|4A|5  SOCKS version (default 5)\n"
         "  --socks-user NAME     SOCKS user name (at level 5 it logs in, with the password)\n"
         "  --socks-password-env VAR\n"
         "                        read the SOCKS password (level 5) from variable VAR\n"
         "  --help                show this help\n"
         "  --version             show the version\n"
         "\n"
         "The exchange is logged on standard error, the result on standard output.\n"
         "Exit status: 0 success, 1 transfer failed, 2 usage error, 3 local file error.\n";
}
