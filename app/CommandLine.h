#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/ExitStatus.h"

// The headless front end: "brindlewick get URL [FILE] [options]" and "brindlewick put URL FILE".

enum class TCliCommand { Window, Get, Put, Help, Version };

struct TCliOptions {
  TCliCommand Command = TCliCommand::Window;
  std::string URL;
  // As given; for get, derived from the URL when left out. "-": standard output or input.
  std::string File;
  // The proxy's host and port, split from --proxy (the port from --proxy-port when it names
  // none), and the credentials given for it.
  std::string Proxy;
  std::string ProxyPort = "80";
  std::string ProxyUser;
  std::string ProxyPasswordInUrl;
  std::string ProxyPasswordEnv;
  std::string User;
  std::string PasswordEnv;  // the name of the variable that holds the password
  // SOCKS server, empty for none; the level is "4", "4A" or "5".
  std::string SocksHost;
  std::string SocksPort;
  std::string SocksLevel = "5";
  std::string SocksUser;
  std::string SocksPasswordEnv;  // the name of the variable that holds the SOCKS password
  bool Quiet = false;
  // https: extra trust anchors (PEM), and no verification at all.
  std::string CaFile;
  bool Insecure = false;
  // Seconds, 0 for none.
  std::uint32_t ConnectTimeout = 0;
  std::uint32_t IdleTimeout = 0;
  std::uint32_t MaxTime = 0;
};

struct TCliParseResult {
  bool Ok = true;
  TCliOptions Options;
  std::string Error;  // one line, without the program name, when !Ok
};

// args are the arguments after the program name. No arguments means the window.
TCliParseResult ParseCommandLine(const std::vector<std::string>& args);

// Runs a sub-command (anything but TCliCommand::Window) and returns its exit status (see
// ExitStatus.h; 128 + a signal that aborted the transfer). The log lines go to err, the
// document lines to out (to err when the document itself goes to standard output); when
// errIsTerminal a progress line is drawn on err. Ctrl-C and SIGTERM abort a running transfer.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal);

std::string CommandLineUsage();
