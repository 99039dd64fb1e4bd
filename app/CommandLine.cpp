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
  if (!options.PasswordEnv.empty()) {
    const char* password = std::getenv(options.PasswordEnv.c_str());
    if (password == nullptr) {
      UsageError(err, "environment variable '" + options.PasswordEnv + "' is not set");
      return CliUsage;
    }
    request.Password = password;
  }

  THttpCli client;
  TConsoleSink sink(out, err, errIsTerminal, options.File);
  TTransferActions actions(client, sink);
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
