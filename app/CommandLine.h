#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "app/ExitStatus.h"

// The headless front end: "brindlewick get URL [FILE] [options]", "brindlewick put URL FILE"
// and "brindlewick head URL".

enum class TCliCommand { Window, Get, Put, Head, Help, Version };

// A user name and where its password comes from: given with it ("NAME:PASSWORD", or inside a
// URL), from an environment variable, or else asked for on the terminal.
struct TCliCredential {
  std::string User;
  std::optional<std::string> Password;  // given on the command line itself
  std::string PasswordEnv;              // the name of the variable that holds it
};

// Where a password sits in the arguments, so that it can be hidden from the process list.
struct TCliSecretSpan {
  std::size_t Arg = 0;  // index into the arguments after the program name
  std::size_t Offset = 0;
  std::size_t Length = 0;
};

struct TCliOptions {
  TCliCommand Command = TCliCommand::Window;
  std::string URL;
  // As given; for get, derived from the URL when left out. "-": standard output or input.
  // Empty for head.
  std::string File;
  TCliCredential Server;
  // --proxy as given (set: ProxyGiven; empty: no proxy at all), split into host and port (the
  // port from --proxy-port when it names none), and the credentials for whichever proxy is
  // used.
  bool ProxyGiven = false;
  std::string Proxy;
  std::string ProxyPort = "80";
  bool ProxyPortGiven = false;
  TCliCredential ProxyLogin;
  // --noproxy LIST, which replaces no_proxy of the environment when given.
  std::optional<std::string> NoProxy;
  // SOCKS server, empty for none; the level is "4", "4A" or "5".
  std::string SocksHost;
  std::string SocksPort;
  std::string SocksLevel = "5";
  // The SOCKS server looks the web server's name up (socks5h://, and level 4A always).
  bool SocksRemoteNames = false;
  TCliCredential SocksLogin;
  std::optional<std::string> UserAgent;
  // -H lines ("Name: value", "Name:" to leave one out), in their order.
  std::vector<std::string> Headers;
  // -w: printed on standard output once the transfer is over.
  std::optional<std::string> WriteOut;
  bool Quiet = false;
  // -c: a download goes on from what FILE.part holds.
  bool Continue = false;
  // https: extra trust anchors (PEM), and no verification at all.
  std::string CaFile;
  bool Insecure = false;
  // Milliseconds, 0 for none (given in seconds, with a fraction or without).
  std::uint32_t ConnectTimeoutMs = 0;
  std::uint32_t IdleTimeoutMs = 0;
  std::uint32_t MaxTimeMs = 0;
  // --retry N: tries again after a failure that may pass, at most N times; --retry-delay in
  // milliseconds when given (else the delays grow).
  int Retries = 0;
  std::optional<std::uint32_t> RetryDelayMs;
  // --limit-rate: bytes per second each way, 0 for no limit.
  std::uint64_t RateLimit = 0;
  // The options that carried a password on the command line ("-u", "--proxy", the URL, ...),
  // and where each password sits.
  std::vector<std::string> PasswordsGivenWith;
  std::vector<TCliSecretSpan> Secrets;
};

struct TCliParseResult {
  bool Ok = true;
  TCliOptions Options;
  std::string Error;  // one line, without the program name, when !Ok
};

// args are the arguments after the program name. No arguments means the window.
TCliParseResult ParseCommandLine(const std::vector<std::string>& args);

// Overwrites the passwords given in the arguments (argv[1] on) with asterisks, so that the
// process list shows them no longer. Call it after copying the arguments.
void HideCommandLineSecrets(int argc, char** argv);

// Runs a sub-command (anything but TCliCommand::Window) and returns its exit status (see
// ExitStatus.h; 128 + a signal that aborted the transfer). The log lines go to err, the
// document lines to out (to err when the document itself goes to standard output); when
// errIsTerminal a progress line is drawn on err. Ctrl-C and SIGTERM abort a running transfer.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal);

std::string CommandLineUsage();
