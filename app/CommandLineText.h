#pragma once
// The window's current request as a brindlewick command and as the equivalent curl command,
// for a shell. Passwords never appear: each is a reference to an environment variable that the
// user sets before running the command.

#include <string>
#include <vector>

#include "app/TransferOptions.h"

struct TCommandRequest {
  bool Put = false;
  std::string Url;  // may carry "user:password@"
  std::string LocalFile;
  std::string ProxyHost;  // may carry "user:password@"; empty for none
  std::string ProxyPort;
  std::string User;
  std::string Password;
  TTransferOptions Options;
};

struct TCommandLines {
  std::string Brindlewick;
  std::string Curl;
  // The variables the commands read a password from, in the order they appear.
  std::vector<std::string> Variables;
};

// The variables' names.
inline constexpr const char* PasswordVariable = "BRINDLEWICK_PASSWORD";
inline constexpr const char* ProxyPasswordVariable = "BRINDLEWICK_PROXY_PASSWORD";
inline constexpr const char* SocksPasswordVariable = "BRINDLEWICK_SOCKS_PASSWORD";

TCommandLines ComposeCommandLines(const TCommandRequest& request);

// One word for a POSIX shell: as it is when it needs no quoting, else in single quotes.
std::string ShellWord(const std::string& text);
