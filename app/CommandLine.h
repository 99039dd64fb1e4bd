#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The headless front end: "brindlewick get URL FILE [options]" and "brindlewick put ...".

enum class TCliCommand { Window, Get, Put, Help, Version };

struct TCliOptions {
  TCliCommand Command = TCliCommand::Window;
  std::string URL;
  std::string File;
  std::string Proxy;
  std::string ProxyPort = "80";
  std::string User;
  std::string PasswordEnv;  // the name of the variable that holds the password
  // SOCKS server, empty for none; the level is "4", "4A" or "5".
  std::string SocksHost;
  std::string SocksPort;
  std::string SocksLevel = "5";
  std::string SocksUser;
  std::string SocksPasswordEnv;  // the name of the variable that holds the SOCKS password
};

struct TCliParseResult {
  bool Ok = true;
  TCliOptions Options;
  std::string Error;  // one line, without the program name, when !Ok
};

// Exit statuses of the sub-commands.
enum TCliExit : int {
  CliSuccess = 0,
  CliTransferFailed = 1,
  CliUsage = 2,
  CliLocalFile = 3,
};

// args are the arguments after the program name. No arguments means the window.
TCliParseResult ParseCommandLine(const std::vector<std::string>& args);

// Runs a sub-command (anything but TCliCommand::Window) and returns its exit status. The log
// lines go to err, the document lines to out; when errIsTerminal a progress line is drawn on err.
// Ctrl-C aborts a running transfer.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal);

std::string CommandLineUsage();
