#pragma once
// The passwords of a command-line transfer: for the server, the proxy and the SOCKS server.

#include <string>

#include "app/CommandLine.h"

struct TCliPasswords {
  std::string Server;
  std::string Proxy;
  std::string Socks;
};

// Each password the transfer needs (a user is named and no other password applies): as given
// on the command line, from its variable, or asked for on the terminal without echo. Empty, or
// the problem (a variable not set; no terminal to ask at), a usage error. `proxyLogin` is that
// of the proxy in use; an empty user there asks for nothing.
std::string ObtainPasswords(const TCliOptions& options, const TCliCredential& proxyLogin,
                            TCliPasswords& passwords);

// The one line that warns about passwords given on the command line itself, which other users
// can read in the process list; empty when none was given.
std::string CommandLinePasswordWarning(const TCliOptions& options);
