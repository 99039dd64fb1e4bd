#include "app/CommandLine.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>

#include "app/ConsoleSink.h"
#include "app/TransferActions.h"
#include "app/VersionText.h"
#include "http/HttpProt.h"
#include "platform/BufferedStream.h"
#include "platform/InterruptWatch.h"
#include "platform/MessageQueue.h"
#include "platform/OutputFile.h"
#include "platform/Stream.h"
#include "platform/TerminalInput.h"
#include "platform/Timer.h"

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

// A password from the named variable, or asked for on the terminal. Empty optional with the
// problem in `problem` when neither works.
std::optional<std::string> Password(const std::string& variable, const std::string& prompt,
                                    const std::string& option, std::string& problem) {
  if (!variable.empty()) {
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
      problem = "environment variable '" + variable + "' is not set";
      return std::nullopt;
    }
    return std::string(value);
  }
  std::optional<std::string> typed = platform::ReadSecretFromTerminal(prompt);
  if (!typed)
    problem = option +
              " needs a password: name a variable that holds it, or run on a terminal to be asked";
  return typed;
}

// "5000 of 100000 bytes", or "5000 bytes" when the total is unknown.
std::string ByteCount(std::int64_t bytes, std::int64_t total) {
  return std::to_string(bytes) + (total >= 0 ? " of " + std::to_string(total) : std::string()) +
         " bytes";
}

// Why an answer of 300 to 399 that ended the request is no success (wget's words).
std::string NotFollowedText(std::int32_t status) {
  const std::string code = std::to_string(status);
  if (status == 304) return "brindlewick: Not Modified (304): the server sent no document";
  return "brindlewick: Redirection (" + code + ") without Location";
}

// Redraws the progress line once a second, so that it tells time and a stall while no byte
// comes. Only where there is a progress line.
class TProgressTicker {
 public:
  explicit TProgressTicker(TTransferActions& actions) {
    Window_ = platform::AllocateHWnd([&actions](platform::HWND hwnd, platform::UINT msg,
                                                platform::WPARAM w, platform::LPARAM l) {
      if (msg != platform::WM_TIMER) return platform::DefWindowProc(hwnd, msg, w, l);
      actions.RefreshProgress();
      return platform::LRESULT{0};
    });
    platform::SetTimer(Window_, 1, 1000);
  }
  ~TProgressTicker() {
    platform::KillTimer(Window_, 1);
    platform::DeallocateHWnd(Window_);
  }
  TProgressTicker(const TProgressTicker&) = delete;
  TProgressTicker& operator=(const TProgressTicker&) = delete;

 private:
  platform::HWND Window_ = 0;
};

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
    case TCliCommand::Version: out << VersionText(); return CliSuccess;
    case TCliCommand::Window: UsageError(err, "no command given"); return CliUsage;
    case TCliCommand::Get:
    case TCliCommand::Put: break;
  }
  const bool get = options.Command == TCliCommand::Get;

  // Every secret is known before anything is opened or sent.
  TTransferRequest request;
  request.URL = options.URL;
  request.ProxyHost = options.Proxy;
  request.ProxyPort = options.ProxyPort;
  request.User = options.User;
  std::string problem;
  if (!options.User.empty()) {
    const auto password = Password(
        options.PasswordEnv, "Enter password for user '" + options.User + "': ", "--user", problem);
    if (!password) {
      UsageError(err, problem);
      return CliUsage;
    }
    request.Password = *password;
  }
  std::string proxyPassword = options.ProxyPasswordInUrl;
  if (!options.ProxyUser.empty() && proxyPassword.empty()) {
    const auto password = Password(
        options.ProxyPasswordEnv,
        "Enter proxy password for user '" + options.ProxyUser + "': ", "--proxy-user", problem);
    if (!password) {
      UsageError(err, problem);
      return CliUsage;
    }
    proxyPassword = *password;
  }
  std::string socksPassword;
  if (!options.SocksPasswordEnv.empty()) {
    const auto password = Password(options.SocksPasswordEnv, "", "--socks-user", problem);
    if (!password) {
      UsageError(err, problem);
      return CliUsage;
    }
    socksPassword = *password;
  }

  // A reader that went away shows as a failed write, not as death by SIGPIPE.
  platform::IgnoreBrokenPipe();
  std::unique_ptr<platform::TOutputFile> target;
  std::unique_ptr<platform::TBufferedStream> buffered;
  std::unique_ptr<platform::TSpooledInput> spooled;
  try {
    if (get) {
      target = std::make_unique<platform::TOutputFile>(options.File);
      request.Target = target.get();
      // A file is written in large blocks; a pipe or a terminal gets each block as it arrives.
      if (target->Replaces()) {
        buffered = std::make_unique<platform::TBufferedStream>(
            *target, platform::TBufferedStream::kWriteBlockSize);
        request.Target = buffered.get();
      }
    } else if (options.File == "-") {
      spooled = std::make_unique<platform::TSpooledInput>();
    }
  } catch (const platform::EStreamError& e) {
    err << "brindlewick: " << e.what() << '\n';
    return CliLocalFile;
  }
  request.LocalFile = spooled ? spooled->FileName() : options.File;

  THttpCli client;
  TConsoleSink sink(out, err, errIsTerminal, options.File);
  sink.SetQuiet(options.Quiet);
  sink.SetOutIsTerminal(platform::IsTerminal(1));
  // The document owns standard output; what the window shows in its document pane moves.
  sink.SetDocumentToErr(target && target->IsStandardOutput());
  // "Document stored" only once the answer turned out to be the document and is in place.
  sink.HoldDocument();
  TTransferActions actions(client, sink);
  // After the actions, which set the window's SOCKS defaults.
  UseSocks(client, options, socksPassword);
  client.SetProxyUsername(options.ProxyUser);
  client.SetProxyPassword(proxyPassword);
  client.SetConnectTimeout(options.ConnectTimeout);
  client.SetIdleTimeout(options.IdleTimeout);
  client.SetMaxTime(options.MaxTime);
  client.SetTlsCaFile(options.CaFile);
  client.SetTlsInsecure(options.Insecure);
  if (!options.SocksHost.empty()) {
    sink.AppendLog("Using socks " + options.SocksLevel + " server '" + options.SocksHost + ":" +
                   options.SocksPort + "'" +
                   (options.SocksUser.empty() ? std::string() : " as '" + options.SocksUser + "'"));
  }
  // Ctrl-C and SIGTERM do what the window's Abort button does; the process then ends by the
  // signal.
  int signal = 0;
  platform::TInterruptWatch interrupt([&actions, &signal](int received) {
    if (signal == 0) signal = received;
    actions.Abort();
  });
  std::optional<TProgressTicker> ticker;
  if (errIsTerminal && !options.Quiet) ticker.emplace(actions);

  TRequestOutcome outcome;
  try {
    outcome.Succeeded = get ? actions.GetToFile(request) : actions.Put(request);
  } catch (const platform::EStreamError& e) {
    err << "brindlewick: " << e.what() << '\n';
    return CliLocalFile;
  }
  ticker.reset();
  outcome.StatusCode = client.StatusCode();
  outcome.StatusLineReceived = client.ResponseHeaders().Count() > 0;
  outcome.Error = actions.LastError();
  outcome.Signal = signal;
  if (outcome.Succeeded && outcome.StatusCode >= 300 && outcome.StatusCode <= 399) {
    // A redirection the client did not follow (no Location, an empty one, a 300 without a
    // choice): whatever came with it is not the document asked for.
    outcome.NotFollowed = true;
    outcome.Succeeded = false;
    sink.AppendMessage(NotFollowedText(outcome.StatusCode));
  }
  if (get && outcome.Succeeded) {
    // Nothing answered at all, or fewer bytes than the answer announced: the client may call
    // this a success, but it is no document to put in FILE's place. A 204 has no body,
    // whatever length its header states.
    const std::int64_t total = outcome.StatusCode == 204 ? -1 : client.ContentLength();
    const bool noAnswer = !outcome.StatusLineReceived && target->BytesWritten() == 0;
    const bool cutShort = total >= 0 && target->BytesWritten() < total;
    if (noAnswer || cutShort) {
      outcome.Incomplete = true;
      outcome.Succeeded = false;
      sink.AppendMessage(noAnswer ? "brindlewick: no response from the server"
                                  : "brindlewick: incomplete document: " +
                                        ByteCount(target->BytesWritten(), total));
    }
  }

  if (target) {
    if (!target->WriteError().empty()) {
      outcome.LocalFileFailed = true;
      sink.AppendMessage("brindlewick: cannot write '" + options.File +
                         "': " + target->WriteError());
    } else if (outcome.Succeeded) {
      if (const std::string why = target->Commit(); !why.empty()) {
        outcome.LocalFileFailed = true;
        sink.AppendMessage("brindlewick: cannot put the document in place as '" + options.File +
                           "': " + why);
      }
    }
    if (!outcome.Succeeded || outcome.LocalFileFailed) {
      // A server's error page is no part of the document; anything else that arrived is.
      const bool errorPage = outcome.Error == 0 && outcome.StatusLineReceived &&
                             !outcome.Incomplete && !outcome.NotFollowed;
      if (errorPage) {
        target->Discard();
      } else if (const std::string part = target->KeepPartial(); !part.empty()) {
        sink.AppendMessage("brindlewick: partial file kept: " +
                           ByteCount(target->BytesWritten(), client.ContentLength()) + " in '" +
                           part + "'");
      }
    }
  }
  sink.ReleaseDocument(outcome.Succeeded && !outcome.LocalFileFailed);
  if (outcome.Succeeded && !outcome.LocalFileFailed) sink.ShowSummary(actions.Progress(), !get);
  out.flush();
  err.flush();
  return ExitStatusFor(outcome);
}
