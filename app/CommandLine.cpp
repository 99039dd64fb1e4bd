#include "app/CommandLine.h"

#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>

#include "app/CommandLineProxy.h"
#include "app/CommandLineRetry.h"
#include "app/CommandLineSecrets.h"
#include "app/CommandLineVerdict.h"
#include "app/CommandLineWriteOut.h"
#include "app/ConsoleSink.h"
#include "app/ResumeSession.h"
#include "app/TransferActions.h"
#include "app/TransferOptions.h"
#include "app/VersionText.h"
#include "http/HttpProt.h"
#include "platform/BufferedStream.h"
#include "platform/InterruptWatch.h"
#include "platform/MessageQueue.h"
#include "platform/OutputFile.h"
#include "platform/Stream.h"
#include "platform/Timer.h"

namespace {

// What the command line sends unless told otherwise (the window keeps its own).
const std::string DefaultAgent = std::string("brindlewick/") + BRINDLEWICK_VERSION;
constexpr const char* DefaultAccept = "*/*";

void UsageError(std::ostream& err, const std::string& problem) {
  err << "brindlewick: " << problem << " (try 'brindlewick --help')\n";
}

// "5000 of 100000 bytes", or "5000 bytes" when the total is unknown.
std::string ByteCount(std::int64_t bytes, std::int64_t total) {
  return std::to_string(bytes) + (total >= 0 ? " of " + std::to_string(total) : std::string()) +
         " bytes";
}

// Why an answer of 300 to 399 that ended the request is no success (wget's words).
std::string NotFollowedText(std::int32_t status) {
  if (status == 304) return "Not Modified (304): the server sent no document";
  return "Redirection (" + std::to_string(status) + ") without Location";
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

// The local side of a transfer: where a download goes, or the standard input an upload reads.
struct TLocalSide {
  std::unique_ptr<platform::TOutputFile> Target;
  std::unique_ptr<platform::TBufferedStream> Buffered;
  std::unique_ptr<platform::TSpooledInput> Spooled;

  // Throws platform::EStreamError when the file cannot be made or standard input not read.
  explicit TLocalSide(const TCliOptions& options) {
    if (options.Command == TCliCommand::Get) {
      Renew(options);
    } else if (options.Command == TCliCommand::Put && options.File == "-") {
      Spooled = std::make_unique<platform::TSpooledInput>();
    }
  }
  // A new target for another attempt of a download (an upload keeps what it read).
  void Renew(const TCliOptions& options) {
    if (options.Command != TCliCommand::Get) return;
    Buffered.reset();
    Target = std::make_unique<platform::TOutputFile>(options.File);
    // A file is written in large blocks; a pipe or a terminal gets each block as it arrives.
    if (Target->Replaces())
      Buffered = std::make_unique<platform::TBufferedStream>(
          *Target, platform::TBufferedStream::kWriteBlockSize);
  }
  platform::TStream* Stream() const {
    return Buffered ? static_cast<platform::TStream*>(Buffered.get()) : Target.get();
  }
};

// SOCKS, trust and timeouts as the window's Options dialog gives them too.
TTransferOptions TransferOptionsOf(const TCliOptions& options, const TCliPasswords& passwords) {
  TTransferOptions transfer;
  transfer.Socks.Host = options.SocksHost;
  transfer.Socks.Port = options.SocksPort;
  transfer.Socks.Level = options.SocksLevel;
  transfer.Socks.User = options.SocksLogin.User;
  transfer.Socks.Password = passwords.Socks;
  transfer.Socks.RemoteLookup = options.SocksRemoteNames;
  transfer.CaFile = options.CaFile;
  // Whole seconds through the seconds settings, a fraction through the finer ones.
  const auto timeout = [](std::uint32_t ms, std::uint32_t& seconds, std::uint32_t& millis) {
    if (ms % 1000 == 0)
      seconds = ms / 1000;
    else
      millis = ms;
  };
  timeout(options.ConnectTimeoutMs, transfer.ConnectTimeout, transfer.ConnectTimeoutMs);
  timeout(options.IdleTimeoutMs, transfer.IdleTimeout, transfer.IdleTimeoutMs);
  timeout(options.MaxTimeMs, transfer.MaxTime, transfer.MaxTimeMs);
  transfer.ExtraHeaders = options.Headers;
  transfer.RateLimit = options.RateLimit;
  return transfer;
}

// The client's settings beyond the fields an action takes: agent, SOCKS, proxy login,
// timeouts and TLS. Set after the actions, which set the window's.
void Configure(THttpCli& client, const TCliOptions& options, const TTransferOptions& transfer,
               const TCliPasswords& passwords, const TProxyChoice& proxy) {
  client.SetAgent(options.UserAgent.value_or(DefaultAgent));
  client.SetAccept(DefaultAccept);
  ApplyTransferOptions(client, transfer);
  client.SetProxyUsername(proxy.Login.User);
  client.SetProxyPassword(passwords.Proxy);
  client.SetTlsInsecure(options.Insecure);
}

// The lines that say how the server is reached, which the action logs before its own.
std::vector<std::string> RouteLog(const TCliOptions& options, const TTransferOptions& transfer,
                                  const TProxyChoice& proxy) {
  std::vector<std::string> lines = TransferOptionLines(transfer, options.URL);
  lines.insert(lines.end(), proxy.Log.begin(), proxy.Log.end());
  return lines;
}

// Runs the command's action; Ctrl-C and SIGTERM do what the window's Abort button does. Throws
// platform::EStreamError when the local file cannot be read or written.
TRequestOutcome RunAction(const TCliOptions& options, TTransferActions& actions,
                          const TTransferRequest& request, bool progressLine) {
  int signal = 0;
  platform::TInterruptWatch interrupt([&actions, &signal](int received) {
    if (signal == 0) signal = received;
    actions.Abort();
  });
  std::optional<TProgressTicker> ticker;
  if (progressLine) ticker.emplace(actions);
  TRequestOutcome outcome;
  switch (options.Command) {
    case TCliCommand::Get: outcome.Succeeded = actions.GetToFile(request); break;
    case TCliCommand::Put: outcome.Succeeded = actions.Put(request); break;
    default: outcome.Succeeded = actions.Head(request); break;
  }
  outcome.Signal = signal;
  return outcome;
}

// What the command line has to say about a transfer beyond the log: its closing lines.
struct TClosing {
  std::vector<std::string> Messages;
  std::string Partial;  // "partial file kept: ..." or empty
};

// Judges what the client called a success: a redirection not followed, no answer at all or
// fewer bytes than announced are no document.
// prefix: the bytes of a resumed part ahead of the body.
void JudgeSuccess(TRequestOutcome& outcome, const THttpCli& client, const TLocalSide& local,
                  bool get, std::int64_t prefix, TClosing& closing) {
  if (!outcome.Succeeded) return;
  if (outcome.StatusCode >= 300 && outcome.StatusCode <= 399) {
    // No Location, an empty one, a 300 without a choice: whatever came with it is not the
    // document asked for.
    outcome.NotFollowed = true;
    outcome.Succeeded = false;
    closing.Messages.push_back(NotFollowedText(outcome.StatusCode));
    return;
  }
  if (!get) return;
  // A 204 has no body, whatever length its header states.
  const std::int64_t total = outcome.StatusCode == 204 ? -1 : client.ContentLength();
  const std::int64_t written = local.Target->BytesWritten() - prefix;
  const bool noAnswer = !outcome.StatusLineReceived && written == 0;
  const bool cutShort = total >= 0 && written < total;
  if (!noAnswer && !cutShort) return;
  outcome.Incomplete = true;
  outcome.Succeeded = false;
  closing.Messages.push_back(noAnswer ? "no response from the server"
                                      : "incomplete document: " +
                                            ByteCount(prefix + written, prefix + total));
}

// Puts a whole document in FILE's place, or keeps what arrived of one that is not.
// validator: what a resumed request would send as If-Range for the part kept; prefix as above.
void PlaceDownload(TRequestOutcome& outcome, const THttpCli& client, const std::string& file,
                   platform::TOutputFile& target, const std::string& validator, std::int64_t prefix,
                   TClosing& closing) {
  const bool replaces = target.Replaces();
  if (!target.WriteError().empty()) {
    outcome.LocalFileFailed = true;
    closing.Messages.push_back("cannot write '" + file + "': " + target.WriteError());
  } else if (outcome.Succeeded) {
    if (const std::string why = target.Commit(); !why.empty()) {
      outcome.LocalFileFailed = true;
      closing.Messages.push_back("cannot put the document in place as '" + file + "': " + why);
    }
  }
  if (outcome.Succeeded && !outcome.LocalFileFailed) {
    if (replaces) RemoveValidator(target.PartName());
    return;
  }
  // A server's error page is no part of the document; anything else that arrived is.
  const bool errorPage = outcome.Error == 0 && outcome.StatusLineReceived && !outcome.Incomplete &&
                         !outcome.NotFollowed;
  if (errorPage) {
    target.Discard();
  } else if (const std::string part = target.KeepPartial(); !part.empty()) {
    KeepValidator(part, validator);
    const std::int64_t total = client.ContentLength();
    closing.Partial = "partial file kept: " +
                      ByteCount(target.BytesWritten(), total >= 0 ? prefix + total : total) +
                      " in '" + part + "'";
  }
}

// The closing lines: one that says what failed and one for a partial file; quiet, one line.
void ShowClosing(TConsoleSink& sink, const TClosing& closing, bool quiet) {
  std::vector<std::string> lines = closing.Messages;
  if (!closing.Partial.empty()) {
    if (quiet && !lines.empty())
      lines.back() += "; " + closing.Partial;
    else
      lines.push_back(closing.Partial);
  }
  for (const std::string& line : lines) sink.AppendMessage("brindlewick: " + line);
}

// The transfer itself, once everything it needs is known and the local side is ready.
int Transfer(const TCliOptions& options, const TProxyChoice& proxy, const TCliPasswords& passwords,
             TLocalSide& local, std::ostream& out, std::ostream& err, bool errIsTerminal,
             bool& mayPass) {
  mayPass = false;
  const bool get = options.Command == TCliCommand::Get;
  // The sink outlives the client, whose header handler reports to it.
  TConsoleSink sink(out, err, errIsTerminal, options.File);
  THttpCli client;
  sink.SetQuiet(options.Quiet);
  sink.SetOutIsTerminal(platform::IsTerminal(1));
  // The document owns standard output; what the window shows in its document pane moves.
  sink.SetDocumentToErr(local.Target && local.Target->IsStandardOutput());
  sink.SetHeaderToOut(options.Command == TCliCommand::Head);
  // "Document stored" only once the answer turned out to be the document and is in place.
  sink.HoldDocument();
  TTransferActions actions(client, sink);
  const TTransferOptions transfer = TransferOptionsOf(options, passwords);
  Configure(client, options, transfer, passwords, proxy);
  // The header is shown as it arrives, not once the document is stored.
  client.OnHeaderData = [&sink](THttpCli* sender) {
    const platform::TStringList& lines = sender->ResponseHeaders();
    if (lines.Count() > 0) sink.ShowHeaderLine(lines.Count() - 1, lines[lines.Count() - 1]);
  };

  TTransferRequest request;
  request.URL = options.URL;
  request.ProxyHost = proxy.Host;
  request.ProxyPort = proxy.Port;
  request.User = options.Server.User;
  request.Password = passwords.Server;
  request.RouteLog = RouteLog(options, transfer, proxy);
  request.Target = local.Stream();

  // -c with a part to go on from: the part's bytes are asked for no more.
  std::optional<TResumeSession> resume;
  if (options.Continue && local.Target && local.Target->Replaces()) {
    resume.emplace(client, sink, *local.Stream(), local.Target->PartName());
    if (resume->Active())
      request.Target = &resume->Target();
    else
      resume.reset();
  }
  request.LocalFile = local.Spooled ? local.Spooled->FileName() : options.File;

  TRequestOutcome outcome;
  try {
    outcome = RunAction(options, actions, request, errIsTerminal && !options.Quiet);
  } catch (const platform::EStreamError& e) {
    err << "brindlewick: " << e.what() << '\n';
    return CliLocalFile;
  }
  outcome.StatusCode = client.StatusCode();
  outcome.StatusLineReceived = client.ResponseHeaders().Count() > 0;
  outcome.Error = actions.LastError();

  TClosing closing;
  std::int64_t prefix = 0;
  bool placed = false;
  if (resume) {
    TResumeAnswer answer = TResumeAnswer::Other;
    try {
      answer = resume->Finish().Answer;
      local.Stream()->Flush();
    } catch (const platform::EStreamError& e) {
      err << "brindlewick: " << e.what() << '\n';
      return CliLocalFile;
    }
    if (answer == TResumeAnswer::Append) prefix = resume->Have();
    if (answer == TResumeAnswer::Whole) {
      // The 416 is the answer expected of a whole part; its page is no part of the document.
      outcome.Succeeded = true;
      outcome.StatusCode = 200;
      outcome.Error = 0;
      std::string none;
      PlaceDownload(outcome, client, options.File, *local.Target, none, 0, closing);
      placed = true;
    }
    if (answer == TResumeAnswer::Refused) {
      // Nothing of this answer joins the part.
      outcome.Succeeded = false;
      outcome.Incomplete = true;
      closing.Messages.push_back(resume->KeptAsItWas());
      local.Target->Discard();
      placed = true;
    }
  }
  if (!placed) {
    JudgeSuccess(outcome, client, local, get, prefix, closing);
    // A part that goes on keeps the validator it was resumed with when the answer has none.
    const std::string validator =
        resume ? resume->ValidatorToKeep() : ResumeValidator(client.ResponseHeaders());
    if (local.Target)
      PlaceDownload(outcome, client, options.File, *local.Target, validator, prefix, closing);
  }
  const bool succeeded = outcome.Succeeded && !outcome.LocalFileFailed;
  if (!succeeded && closing.Messages.empty()) {
    closing.Messages.push_back(FailureVerdict(client, outcome, actions.FailureSubject(),
                                              options.Command == TCliCommand::Put));
  }
  // Quiet, a download tells nothing once it is stored.
  sink.ReleaseDocument(succeeded && !(get && options.Quiet));
  const std::int64_t moved =
      options.Command == TCliCommand::Put ? client.BytesSent() : client.BytesReceived();
  sink.AppendLog(TimingLine(client.Timing(), moved));
  ShowClosing(sink, closing, options.Quiet);
  if (succeeded && options.Command != TCliCommand::Head) sink.ShowSummary(actions.Progress(), !get);
  const int status = ExitStatusFor(outcome);
  mayPass = !succeeded && MayPassOnRetry(outcome, status);
  if (options.WriteOut) {
    TWriteOutValues values;
    values.HttpCode = outcome.StatusLineReceived ? outcome.StatusCode : 0;
    values.SizeDownload = client.BytesReceived();
    values.SizeUpload = client.BytesSent();
    values.Timing = client.Timing();
    values.UrlEffective = UrlWithoutPassword(actions.TargetUrl());
    values.ExitCode = status;
    err.flush();
    out << FormatWriteOut(*options.WriteOut, values);
  }
  out.flush();
  err.flush();
  return status;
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
    case TCliCommand::Version: out << VersionText(); return CliSuccess;
    case TCliCommand::Window: UsageError(err, "no command given"); return CliUsage;
    default: break;
  }

  // Every secret is known before anything is opened or sent.
  TProxyChoice proxy;
  const TEnvironment environment = [](const char* name) -> const char* {
    return std::getenv(name);
  };
  if (std::string problem = ChooseProxy(options, environment, proxy); !problem.empty()) {
    UsageError(err, problem);
    return CliUsage;
  }
  if (const std::string warning = CommandLinePasswordWarning(options);
      !warning.empty() && !options.Quiet) {
    err << warning << '\n';
    err.flush();
  }
  TCliPasswords passwords;
  if (std::string problem = ObtainPasswords(options, proxy.Login, passwords); !problem.empty()) {
    UsageError(err, problem);
    return CliUsage;
  }

  // A reader that went away shows as a failed write, not as death by SIGPIPE.
  platform::IgnoreBrokenPipe();
  std::optional<TLocalSide> local;
  for (int retry = 0;; ++retry) {
    try {
      if (!local)
        local.emplace(options);
      else
        local->Renew(options);
    } catch (const platform::EStreamError& e) {
      err << "brindlewick: " << e.what() << '\n';
      return CliLocalFile;
    }
    bool mayPass = false;
    const int status =
        Transfer(options, proxy, passwords, *local, out, err, errIsTerminal, mayPass);
    if (!mayPass || retry >= options.Retries) return status;
    const std::uint32_t delay =
        RetryDelayMs(retry, options.RetryDelayMs ? &*options.RetryDelayMs : nullptr);
    if (!options.Quiet) {
      err << "brindlewick: attempt " << retry + 1 << " of " << options.Retries + 1
          << " failed; trying again in " << RetryDelayText(delay) << '\n';
      err.flush();
    }
    int signal = 0;
    if (!WaitBeforeRetry(delay, signal)) return 128 + signal;
  }
}
