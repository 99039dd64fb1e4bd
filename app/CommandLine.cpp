#include "app/CommandLine.h"

#include <cstdlib>
#include <exception>
#include <ostream>

#include "app/ConsoleSink.h"
#include "app/TransferActions.h"
#include "http/HttpProt.h"
#include "platform/InterruptWatch.h"
#include "platform/Stream.h"

#ifndef BRINDLEWICK_VERSION
#define BRINDLEWICK_VERSION "0.1.0"
#endif

namespace {

void UsageError(std::ostream& err, const std::string& problem) {
  err << "brindlewick: " << problem << " (try 'brindlewick --help')\n";
}

// The client's SOCKS settings from the options. The password is only ever handed to the
// client, never shown.
void UseSocks(THttpCli& client, const TCliOptions& options, const std::string& password) {
  if (options.SocksHost.empty()) return;
  client.SetSocksServer(options.SocksHost);
  client.SetSocksPort(options.SocksPort);
  client.SetSocksLevel(options.SocksLevel);
  client.SetSocksUsercode(options.SocksUser);
  const bool login = options.SocksLevel == "5" && !options.SocksUser.empty();
  client.SetSocksPassword(login ? password : std::string());
  client.SetSocksAuthentication(login ? socksAuthenticateUsercode : socksNoAuthentication);
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool errIsTerminal) {
  const TCliParseResult parsed = ParseCommandLine(args);
  if (!parsed.Ok) {
    UsageError(err, parsed.Error);
    return CliUsage;
  }
  const TCliOptions& options = parsed.Options;
  switch (options.Command) {
    case TCliCommand::Help: out << CommandLineUsage(); return CliSuccess;
    case TCliCommand::Version: out << "brindlewick " BRINDLEWICK_VERSION "\n"; return CliSuccess;
    case TCliCommand::Window: UsageError(err, "no command given"); return CliUsage;
    case TCliCommand::Get:
    case TCliCommand::Put: break;
  }

  TTransferRequest request;
  request.URL = options.URL;
  request.LocalFile = options.File;
  request.ProxyHost = options.Proxy;
  request.ProxyPort = options.ProxyPort;
  request.User = options.User;
  for (const std::string* variable : {&options.PasswordEnv, &options.SocksPasswordEnv}) {
    if (!variable->empty() && std::getenv(variable->c_str()) == nullptr) {
      UsageError(err, "environment variable '" + *variable + "' is not set");
      return CliUsage;
    }
  }
  if (!options.PasswordEnv.empty()) request.Password = std::getenv(options.PasswordEnv.c_str());
  const std::string socksPassword = options.SocksPasswordEnv.empty()
                                        ? std::string()
                                        : std::getenv(options.SocksPasswordEnv.c_str());

  THttpCli client;
  TConsoleSink sink(out, err, errIsTerminal, options.File);
  TTransferActions actions(client, sink);
  // After the actions, which set the window's SOCKS defaults.
  UseSocks(client, options, socksPassword);
  if (!options.SocksHost.empty()) {
    sink.AppendLog("Using socks " + options.SocksLevel + " server '" + options.SocksHost + ":" +
                   options.SocksPort + "'" +
                   (options.SocksUser.empty() ? std::string() : " as '" + options.SocksUser + "'"));
  }
  // Ctrl-C does what the window's Abort button does.
  platform::TInterruptWatch interrupt([&actions] { actions.Abort(); });
  bool ok = false;
  try {
    ok = options.Command == TCliCommand::Get ? actions.GetToFile(request) : actions.Put(request);
  } catch (const platform::EStreamError& e) {
    err << e.what() << '\n';
    return CliLocalFile;
  }
  out.flush();
  return ok ? CliSuccess : CliTransferFailed;
}
