/*
 * Builds two shell commands for one request in a single pass: each setting is appended to the
 * brindlewick line and, in curl's own terms, to the curl line. Every piece of user text goes
 * through ShellWord, or through WithVariable when a password reference must stay expandable, so
 * the shell sees one word for each. Passwords are only tested for being empty; the text refers to
 * them by variable, and AddVariable notes which variables the user has to set. The order of the
 * steps matters for the proxy options, because the SOCKS step takes back something the proxy step
 * wrote.
 */
#include "app/CommandLineText.h"

#include "app/UrlPassword.h"

namespace {

// Escaped for the inside of double quotes.
std::string Escaped(const std::string& text) {
  // These four characters keep a meaning inside double quotes, so each gets a backslash: a$b
  // becomes a\$b.
  std::string escaped;
  for (const char c : text) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// One word in double quotes in which the variable, and nothing else, is expanded.
std::string WithVariable(const std::string& before, const char* variable,
                         const std::string& after = "") {
  // The braces end the variable's name, so text that follows can't be read as part of it. The
  // double quotes keep a value with spaces in one word.
  return "\"" + Escaped(before) + "${" + variable + "}" + Escaped(after) + "\"";
}

void Add(std::string& line, const std::string& word) {
  line += " " + word;
}

// Adds a name once, at the place of its first use.
void AddVariable(TCommandLines& lines, const char* variable) {
  for (const std::string& known : lines.Variables)
    if (known == variable) return;
  lines.Variables.emplace_back(variable);
}

// Anything other than "4" and "4A", an empty level included, counts as SOCKS 5.
std::string SocksScheme(const std::string& level) {
  if (level == "4") return "socks4://";
  if (level == "4A") return "socks4a://";
  return "socks5://";
}

}  // namespace

std::string ShellWord(const std::string& text) {
  // Empty text must not pass as it is: the argument would vanish from the command and the next
  // word would take its place. It comes out as ''.
  if (!text.empty() &&
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                             "_-./:,+=@%") == std::string::npos)
    return text;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TCommandLines ComposeCommandLines(const TCommandRequest& request) {
  TCommandLines lines;
  std::string& bw = lines.Brindlewick;
  std::string& curl = lines.Curl;

  // A login inside the URL is given as -u, its password as the variable's.
  std::string url = request.Url;
  std::string user = request.User;
  std::string password = request.Password;
  // A URL with a user but no password is left as it stands. With a password the login is always
  // cut out of the URL, but it is used only if the request names no user; user and password are
  // taken over together, so they never come from different logins.
  if (const TUrlPassword inUrl = SplitUrlPassword(url); !inUrl.Password.empty()) {
    const TUrlLogin login = SplitUrlLogin(url);
    url = login.Url;
    if (user.empty()) {
      user = login.User;
      password = login.Password;
    }
  }

  bw = std::string("brindlewick ") + (request.Put ? "put " : "get ") + ShellWord(url) + " " +
       ShellWord(request.LocalFile);
  curl = "curl --fail";
  Add(curl, request.Put ? "-T" : "-o");
  Add(curl, ShellWord(request.LocalFile));

  if (!user.empty() || !password.empty()) {
    // The variable is noted beside the option that reads it, which keeps Variables in the order of
    // the command: server, proxy, SOCKS.
    if (!password.empty()) {
      Add(bw, "-u " + ShellWord(user));
      Add(bw, std::string("--password-env ") + PasswordVariable);
      AddVariable(lines, PasswordVariable);
      Add(curl, "-u " + WithVariable(user + ":", PasswordVariable));
    } else {
      // An empty password, as the window sends it (a user alone would be asked for one).
      Add(bw, "-u " + ShellWord(user + ":"));
      Add(curl, "-u " + ShellWord(user + ":"));
    }
  }

  // The window uses no proxy of the environment: the commands say so.
  const TUrlLogin proxy = SplitUrlLogin(request.ProxyHost);
  if (proxy.Url.empty()) {
    Add(bw, "--proxy ''");
    Add(curl, "--noproxy '*'");
  } else {
    const std::string port = request.ProxyPort.empty() ? "80" : request.ProxyPort;
    Add(bw, "--proxy " + ShellWord(proxy.Url) + " --proxy-port " + ShellWord(port));
    Add(curl, "-x " + ShellWord("http://" + proxy.Url + ":" + port));
    if (!proxy.User.empty()) {
      Add(bw, "--proxy-user " + ShellWord(proxy.User));
      if (!proxy.Password.empty()) {
        Add(bw, std::string("--proxy-password-env ") + ProxyPasswordVariable);
        AddVariable(lines, ProxyPasswordVariable);
        Add(curl, "--proxy-user " + WithVariable(proxy.User + ":", ProxyPasswordVariable));
      } else {
        Add(curl, "--proxy-user " + ShellWord(proxy.User + ":"));
      }
    }
  }

  const TTransferOptions& options = request.Options;
  const TSocksOptions& socks = options.Socks;
  if (!socks.Host.empty()) {
    const std::string server = socks.Host + ":" + socks.Port;
    Add(bw, "--socks " + ShellWord(SocksScheme(socks.Level) + server));
    const bool login = socks.Level == "5" && !socks.User.empty() && !socks.Password.empty();
    if (!socks.User.empty()) Add(bw, "--socks-user " + ShellWord(socks.User));
    if (login) {
      Add(bw, std::string("--socks-password-env ") + SocksPasswordVariable);
      AddVariable(lines, SocksPasswordVariable);
    }
    // curl takes the SOCKS server as the proxy, or before the HTTP proxy.
    const std::string scheme = SocksScheme(socks.Level);
    const std::string word =
        login ? WithVariable(scheme + socks.User + ":", SocksPasswordVariable, "@" + server)
              : ShellWord(scheme + (socks.User.empty() ? "" : socks.User + "@") + server);
    Add(curl, (proxy.Url.empty() ? "-x " : "--preproxy ") + word);
    // The text is certain to be found, since the same empty proxy.Url added it above; if that step
    // changes its spelling, erase would throw. Its leading space goes too, so no double space
    // remains.
    if (proxy.Url.empty()) {
      // -x replaces the --noproxy that said "no proxy".
      curl.erase(curl.find(" --noproxy '*'"), std::string(" --noproxy '*'").size());
    }
  }
  if (!options.CaFile.empty()) {
    Add(bw, "--cacert " + ShellWord(options.CaFile));
    Add(curl, "--cacert " + ShellWord(options.CaFile));
  }
  // A timeout of zero means none was set, and neither command mentions it.
  if (options.ConnectTimeout != 0) {
    const std::string s = std::to_string(options.ConnectTimeout);
    Add(bw, "--connect-timeout " + s);
    Add(curl, "--connect-timeout " + s);
  }
  if (options.IdleTimeout != 0) {
    const std::string s = std::to_string(options.IdleTimeout);
    Add(bw, "--idle-timeout " + s);
    // Less than a byte a second for that long.
    Add(curl, "--speed-limit 1 --speed-time " + s);
  }
  if (options.MaxTime != 0) {
    const std::string s = std::to_string(options.MaxTime);
    Add(bw, "--max-time " + s);
    Add(curl, "--max-time " + s);
  }
  // Resuming concerns a download only.
  if (options.Resume && !request.Put) {
    Add(bw, "-c");
    Add(curl, "-C -");
  }
  Add(curl, ShellWord(url));
  return lines;
}
