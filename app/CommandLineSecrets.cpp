/*
 * Collects the passwords a transfer needs and words the warning about those typed on the command
 * line. ObtainPasswords goes through the server, proxy and SOCKS logins in that order and has
 * Password find each one; CommandLinePasswordWarning works from the option names alone and never
 * handles a password itself.
 */
#include "app/CommandLineSecrets.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/TerminalInput.h"

namespace {

// The password of one credential. Empty optional with the problem in `problem` when there is
// none to be had.
std::optional<std::string> Password(const TCliCredential& credential, const std::string& prompt,
                                    const char* option, std::string& problem) {
  // The order is fixed: a password already in the credential wins, then the named variable, and
  // the terminal is asked only when neither was given.
  if (credential.Password) return credential.Password;
  if (!credential.PasswordEnv.empty()) {
    const char* value = std::getenv(credential.PasswordEnv.c_str());
    // Only a missing variable is a problem; one that is set but empty gives an empty password. A
    // missing one does not fall back to asking on the terminal.
    if (value == nullptr) {
      problem = "environment variable '" + credential.PasswordEnv + "' is not set";
      return std::nullopt;
    }
    return std::string(value);
  }
  std::optional<std::string> typed = platform::ReadSecretFromTerminal(prompt);
  if (!typed)
    problem = std::string(option) +
              " needs a password: name a variable that holds it, or run on a terminal to be asked";
  return typed;
}

// Where each option that can carry a password would rather take it from.
std::string SaferOption(const std::string& givenWith) {
  // Tested by prefix, so "--proxy-user" and any other option starting with "--proxy" get the same
  // advice.
  if (givenWith.starts_with("--proxy")) return "--proxy-password-env VAR";
  if (givenWith.starts_with("--socks")) return "--socks-password-env VAR";
  return "--password-env VAR";
}

std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : between) + part;
  return text;
}

}  // namespace

// A login without a user name is skipped, even if it names a password variable. The proxy login is
// a parameter of its own because the one in use can differ from options.ProxyLogin, for instance
// when ChooseProxy took it from a proxy URL.
std::string ObtainPasswords(const TCliOptions& options, const TCliCredential& proxyLogin,
                            TCliPasswords& passwords) {
  struct TNeed {
    const TCliCredential& Credential;
    bool Needed;
    std::string Prompt;
    const char* Option;
    // Refers to a field of the caller's `passwords`, so the loop below fills that directly.
    std::string& Into;
  };
  const TNeed needs[] = {
      {options.Server, !options.Server.User.empty(),
       "Enter password for user '" + options.Server.User + "': ", "--user", passwords.Server},
      {proxyLogin, !proxyLogin.User.empty(),
       "Enter proxy password for user '" + proxyLogin.User + "': ", "--proxy-user",
       passwords.Proxy},
      // At level 4 the user name is only an identifier.
      {options.SocksLogin, !options.SocksLogin.User.empty() && options.SocksLevel == "5",
       "Enter SOCKS password for user '" + options.SocksLogin.User + "': ", "--socks-user",
       passwords.Socks},
  };
  for (const TNeed& need : needs) {
    if (!need.Needed) continue;
    std::string problem;
    const std::optional<std::string> password =
        Password(need.Credential, need.Prompt, need.Option, problem);
    // Stops at the first failure, so later prompts never appear; passwords found before it stay in
    // `passwords`.
    if (!password) return problem;
    need.Into = *password;
  }
  return {};
}

std::string CommandLinePasswordWarning(const TCliOptions& options) {
  const std::vector<std::string>& given = options.PasswordsGivenWith;
  if (given.empty()) return {};
  std::vector<std::string> safer;
  for (const std::string& option : given) {
    const std::string instead = SaferOption(option);
    // Keeps each piece of advice once, in order of first use: two options starting with "--socks"
    // yield one entry, and the sentence then ends in "keeps it".
    if (std::find(safer.begin(), safer.end(), instead) == safer.end()) safer.push_back(instead);
  }
  return "brindlewick: warning: other users can see a password given on the command line (" +
         Joined(given, ", ") + ") in the process list; " + Joined(safer, " and ") +
         (safer.size() == 1 ? " keeps it" : " keep them") + " out of sight";
}
