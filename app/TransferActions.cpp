#include "app/TransferActions.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "app/ResumeSession.h"
#include "app/TransferSink.h"
#include "app/TrustedCertificates.h"
#include "http/HttpProt.h"
#include "http/UrlSplit.h"
#include "platform/AsciiText.h"
#include "platform/BufferedStream.h"
#include "platform/FileStream.h"
#include "platform/MemoryStream.h"
#include "platform/OutputFile.h"
#include "platform/StringList.h"
#include "platform/WriteBehind.h"

namespace {

constexpr std::string_view MaskedPrefixes[] = {"Authorization:", "Proxy-Authorization:"};
constexpr std::string_view Mask = "********";

using platform::ascii::StartsWithNoCase;

}  // namespace

TTransferActions::TTransferActions(THttpCli& client, TTransferSink& sink)
    : Client_(client), Sink_(sink) {
  Client_.SetLocalAddr("0.0.0.0");
  Client_.SetAgent("Test temporary utility");
  Client_.SetAccept("image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*");
  Client_.SetNoCache(false);
  Client_.SetContentTypePost("binary file");
  // The engine's speed-ups, each off at its defaults. About 128 KiB of the upload per system
  // call instead of one 8193-byte chunk, sent from where the client read it.
  Client_.SetUploadBurst(16);
  Client_.SetGatherSends(true);
  Client_.SetSendInPlace(true);
  // A long body waits a millisecond after its header, so that the server (or the server
  // behind a SOCKS relay) reads the header on its own and writes the body to its disk in
  // whole pages, as it does for curl (which waits for "100 Continue"); no Nagle's delay then
  // holds the body's last segment back.
  Client_.SetHeaderAlone(true);
  Client_.SetBodyDelay(1);
  Client_.SetTcpNoDelay(true);
  // A body is taken from the system up to 256 KiB per receive: each receive and its wake-up
  // cost more than the bytes' copy on a virtual machine. Each receive's bytes then go to the
  // file in one write, from where the socket holds them.
  Client_.SetReceiveAhead(256 * 1024);
  Client_.SetStreamRuns(true);
  Client_.SetMultiThreaded(true);
  Client_.SetSocksLevel("5");
  Client_.SetSocksAuthentication(socksNoAuthentication);
  Client_.OnCommand = [this](THttpCli*, std::string& line) { HttpCli1Command(line); };
  Client_.OnRequestDone = [this](THttpCli*, THttpRequest, std::uint16_t error) {
    HttpCli1RequestDone(error);
  };

  // A name with several addresses: the log names each one tried, and why one was left.
  Client_.OnConnectAddress = [this](THttpCli*, const std::string& address, const std::string& port,
                                    std::uint16_t error) {
    const std::string where =
        (address.find(':') != std::string::npos ? "[" + address + "]" : address) + ":" + port;
    if (error == 0) {
      Sink_.AppendLog("Trying " + where);
    } else {
      Sink_.AppendLog("Connection to " + where + " failed: " + platform::WinsockErrorText(error) +
                      " (Error #" + std::to_string(error) + ")");
    }
  };

  // Progress: a new response starts the count again (a relocation), its length is the total.
  Client_.OnHeaderBegin = [this](THttpCli*) {
    if (!Uploading_) Progress_.Restart();
  };
  Client_.OnHeaderEnd = [this](THttpCli*) {
    if (!Progress_.Running()) return;
    Sink_.ShowResponse(Client_.StatusCode(), Client_.ReasonPhrase(), Client_.ContentType(),
                       Client_.ContentLength());
    if (Uploading_ || !Progress_.Running()) return;
    Progress_.SetTotal(Client_.ContentLength());
    Sink_.ShowProgress(Progress_);
  };
  Client_.OnDocData = [this](THttpCli*, const void*, std::int32_t length) {
    if (Uploading_ || !Progress_.Running()) return;
    Progress_.Add(length);
    Sink_.ShowProgress(Progress_);
    if (Writer_ != nullptr && Writer_->Backlog() > WriteBehindLimit)
      Sink_.HoldForWriter(*Writer_, WriteBehindResume);
  };
  Client_.OnSendData = [this](THttpCli*, const void*, std::int32_t length) {
    if (!Uploading_ || !Progress_.Running()) return;
    Progress_.Add(length);
    Sink_.ShowProgress(Progress_);
  };
  Client_.OnTlsDone = [this](THttpCli*) { LogTls(); };
  Client_.OnLocationChange = [this](THttpCli*) { LogRelocation(); };
  Client_.OnSocksConnected = [this](TCustomWSocket*, std::uint16_t error) {
    if (error == 0) SocksConnected_ = true;
  };
}

TTransferActions::~TTransferActions() {
  Client_.OnCommand = nullptr;
  Client_.OnRequestDone = nullptr;
  Client_.OnHeaderBegin = nullptr;
  Client_.OnHeaderEnd = nullptr;
  Client_.OnDocData = nullptr;
  Client_.OnSendData = nullptr;
  Client_.OnTlsDone = nullptr;
  Client_.OnLocationChange = nullptr;
  Client_.OnConnectAddress = nullptr;
  Client_.OnSocksConnected = nullptr;
}

std::string TTransferActions::MaskCredentials(std::string_view line) {
  for (std::string_view prefix : MaskedPrefixes) {
    if (!StartsWithNoCase(line, prefix)) continue;
    // The scheme ("Basic", "Bearer") stays readable; what follows it is the secret.
    std::size_t at = line.find_first_not_of(' ', prefix.size());
    if (at == std::string_view::npos) return std::string(line);
    const std::size_t schemeEnd = line.find(' ', at);
    at = schemeEnd == std::string_view::npos ? prefix.size()
                                             : line.find_first_not_of(' ', schemeEnd);
    if (at == std::string_view::npos) at = line.size();
    return std::string(line.substr(0, at)) + (at == prefix.size() ? " " : "") + std::string(Mask);
  }
  return std::string(line);
}

void TTransferActions::HttpCli1Command(std::string& line) {
  // Request lines are composed only on a connection that is up (to the server, the proxy, or
  // through the SOCKS server).
  Connected_ = true;
  Sink_.AppendLog("cmd> " + MaskCredentials(line));
}

void TTransferActions::HttpCli1RequestDone(unsigned error) {
  LastError_ = static_cast<std::uint16_t>(error);
  Sink_.SetButtonState(true);
  Sink_.AppendLog("RequestDone Error = " + std::to_string(error));
}

bool TTransferActions::GetToFile(const TTransferRequest& request) {
  // Created before anything else: when this fails, panes and buttons stay as they are. A file
  // the user has is replaced only by a whole document: the data goes to a temporary file beside
  // it until then.
  std::unique_ptr<platform::TOutputFile> file;
  std::unique_ptr<platform::TStream> buffered;
  platform::TWriteBehind* writer = nullptr;
  bool hadFile = false;
  if (request.Target == nullptr) {
    // No name is no file (a temporary file would be made in the working folder).
    if (request.LocalFile.empty()) {
      throw platform::EStreamError(
          "Cannot create file . " +
          std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    std::error_code error;
    hadFile = std::filesystem::is_regular_file(request.LocalFile, error);
    file = std::make_unique<platform::TOutputFile>(request.LocalFile);
    if (WriteBehind_) {
      auto behind = std::make_unique<platform::TWriteBehind>(
          *file, platform::TBufferedStream::kWriteBlockSize);
      writer = behind.get();
      buffered = std::move(behind);
    } else {
      buffered = std::make_unique<platform::TBufferedStream>(
          *file, platform::TBufferedStream::kWriteBlockSize);
    }
  }
  // A file written in place (a device, a pipe) has no part to go on from.
  const bool resuming = request.Resume && file && file->Replaces();
  LastError_ = 0;

  Sink_.ClearPanes();
  Sink_.SetButtonState(false);

  AddressClient(request);
  // After the address: the range and If-Range are for this request alone.
  std::optional<TResumeSession> resume;
  if (resuming) {
    resume.emplace(Client_, Sink_, *buffered, file->PartName());
    if (!resume->Active()) resume.reset();
  }
  platform::TStream& target = request.Target != nullptr ? *request.Target
                              : resume                  ? resume->Target()
                                                        : *buffered;
  Client_.SetResponseStream(&target);
  Client_.SetModifiedSince(0);
  LogProxy(request);
  if (resume) {
    Sink_.AppendLog("Resume is on: going on from '" + resume->PartFile() + "' (" +
                    std::to_string(resume->Have()) + " bytes)");
  } else if (resuming) {
    Sink_.AppendLog("Resume is on: no '" + file->PartName() + "' to go on from");
  }

  bool ok = true;
  Uploading_ = false;
  StartProgress(-1);
  platform::TWriteBehind* const outer = Writer_;
  Writer_ = writer;
  try {
    ++RequestsRun_;
    Client_.Get();
  } catch (...) {
    ok = false;
  }
  // Judged now when no byte of a body came (a 416 has none of the document): a whole part is
  // copied to the file before it is flushed.
  TResumeAnswer answer = TResumeAnswer::Other;
  bool partAsItWas = false;
  std::string asItWas;  // why the part was kept as it was, when the answer says so
  if (resume) {
    try {
      answer = resume->Finish().Answer;
    } catch (const std::exception& e) {
      // What went to the file may be a piece of the part: the part stays the only copy.
      ok = false;
      partAsItWas = true;
      LastError_ = httpLocalStreamFailed;
      Sink_.AppendLog(std::string("Writing the file failed: ") + e.what());
    }
  }
  Writer_ = outer;
  if (writer != nullptr) {
    writer->Submit();
    Sink_.AwaitWriter(*writer);
  }
  if (resume && !partAsItWas) {
    switch (answer) {
      case TResumeAnswer::Whole:
        // The answer expected of a whole part: its page is no part of the document.
        ok = true;
        LastError_ = 0;
        break;
      case TResumeAnswer::Refused:
      case TResumeAnswer::Other:
        // Nothing of this answer joins the part. Any other answer the client took for a success
        // (a 304, say) brought no document either.
        if (answer == TResumeAnswer::Refused)
          asItWas = resume->KeptAsItWas();
        else if (ok)
          asItWas = "the server answered " + std::to_string(Client_.StatusCode()) +
                    " with no part of the document; '" + resume->PartFile() + "' kept as it was";
        partAsItWas = true;
        ok = false;
        break;
      default: break;
    }
  }
  // What the target still holds reaches the file whether the transfer worked or not: a failed
  // one keeps what arrived. Refused there, it fails the transfer as a refused write would have.
  try {
    target.Flush();
  } catch (const std::exception& e) {
    if (ok) {
      ok = false;
      LastError_ = httpLocalStreamFailed;
      Sink_.AppendLog(std::string("Writing the file failed: ") + e.what());
    }
  }
  if (ok && file) {
    if (const std::string why = file->Commit(); !why.empty()) {
      ok = false;
      LastError_ = httpLocalStreamFailed;
      Sink_.AppendLog("Writing the file failed: it cannot take the place of '" + request.LocalFile +
                      "': " + why);
    } else {
      // The part went with the commit; what described it goes too.
      RemoveValidator(file->PartName());
    }
  }
  EndProgress();
  Client_.SetResponseStream(nullptr);

  if (!ok) {
    LogFailure("GET Failed !");
    if (!asItWas.empty()) {
      file->Discard();
      Sink_.AppendLog(asItWas);
    } else if (resuming) {
      // A server's error page is no part of the document; a copy of the part that the file
      // did not take whole must not replace the part.
      const bool errorPage =
          LastError_ == 0 && Client_.ResponseHeaders().Count() > 0 && Client_.StatusCode() >= 400;
      const bool shortCopy = resume &&
                             (answer == TResumeAnswer::Append || answer == TResumeAnswer::Whole) &&
                             file->BytesWritten() < resume->Have();
      // Where there was no file, what arrived is the part too: the next click goes on from it.
      KeepPart(
          *file,
          "The file '" + request.LocalFile + (hadFile ? "' was left as it was" : "' was not made"),
          partAsItWas || errorPage || shortCopy,
          resume ? resume->ValidatorToKeep() : ResumeValidator(Client_.ResponseHeaders()));
    } else if (file) {
      KeepWhatArrived(*file, request.LocalFile, hadFile);
    }
  } else {
    LogResponse();
    // A resumed file holds the part as well as what this answer brought.
    const std::int64_t size = resume ? file->BytesWritten() : target.Size();
    Sink_.AppendDocument("Content type is " + Client_.ContentType());
    Sink_.AppendDocument("Document stored in '" + Sink_.CurrentLocalFileName() +
                         "' Size=" + std::to_string(size));
  }
  resume.reset();
  buffered.reset();
  file.reset();
  Sink_.SetButtonState(true);
  return ok;
}

void TTransferActions::KeepWhatArrived(platform::TOutputFile& file, const std::string& name,
                                       bool hadFile) {
  if (!file.Replaces()) return;  // a device or a pipe, written where it is
  // Where there was no file, the file holds whatever arrived, as it always did.
  if (!hadFile && file.Commit().empty()) return;
  // No validator: one of an earlier part would tell a later resume the wrong document.
  KeepPart(file,
           hadFile ? "The file '" + name + "' was left as it was"
                   : "The file '" + name + "' could not be made",
           false, std::string());
}

void TTransferActions::KeepPart(platform::TOutputFile& file, std::string line, bool discard,
                                const std::string& validator) {
  const std::int64_t bytes = file.BytesWritten();
  const std::string part = discard ? std::string() : file.KeepPartial();
  if (discard) file.Discard();
  if (!part.empty()) {
    KeepValidator(part, validator);
    line += "; what arrived (" + std::to_string(bytes) + " bytes) is in '" + part + "'";
  } else if (bytes > 0 && !discard) {
    line += "; what arrived (" + std::to_string(bytes) + " bytes) could not be kept";
  }
  Sink_.AppendLog(line);
}

bool TTransferActions::Put(const TTransferRequest& request) {
  LastError_ = 0;
  Sink_.ClearPanes();
  Sink_.SetButtonState(false);

  platform::TMemoryStream reply;
  std::unique_ptr<platform::TFileStream> file;
  std::unique_ptr<platform::TBufferedStream> upload;
  try {
    file =
        std::make_unique<platform::TFileStream>(request.LocalFile, platform::TFileMode::OpenRead);
    file->SetPosition(0);
    // The body goes out in small chunks; the file is read in large blocks ahead of them.
    upload = std::make_unique<platform::TBufferedStream>(*file);
  } catch (...) {
    Sink_.SetButtonState(true);
    throw;
  }

  AddressClient(request);
  Client_.SetUploadStream(upload.get());
  Client_.SetResponseStream(&reply);
  LogProxy(request);

  bool ok = true;
  Uploading_ = true;
  StartProgress(file->Size());
  try {
    ++RequestsRun_;
    Client_.Put();
  } catch (...) {
    ok = false;
  }
  EndProgress();
  Client_.SetUploadStream(nullptr);
  Client_.SetResponseStream(nullptr);
  upload.reset();
  file.reset();

  if (!ok) {
    LogFailure("PUT Failed !");
  } else {
    LogResponse();
    reply.SetPosition(0);
    platform::TStringList lines;
    lines.LoadFromStream(reply);
    for (const std::string& line : lines) Sink_.AppendDocument(line);
  }
  Sink_.SetButtonState(true);
  return ok;
}

bool TTransferActions::Head(const TTransferRequest& request) {
  LastError_ = 0;
  Sink_.ClearPanes();
  Sink_.SetButtonState(false);
  AddressClient(request);
  Client_.SetResponseStream(nullptr);
  LogProxy(request);

  bool ok = true;
  Uploading_ = false;
  StartProgress(-1);
  try {
    ++RequestsRun_;
    Client_.Head();
  } catch (...) {
    ok = false;
  }
  EndProgress();
  if (!ok) {
    LogFailure("HEAD Failed !");
  } else {
    LogResponse();
  }
  Sink_.SetButtonState(true);
  return ok;
}

void TTransferActions::Abort() {
  Client_.Abort();
}

void TTransferActions::LogTls() {
  const TTlsInfo& info = Client_.TlsInfo();
  Sink_.AppendLog("TLS: " + info.Protocol + ", " + info.Cipher + ", certificate '" + info.Subject +
                  "' issued by '" + info.Issuer + "', expires " + info.NotAfter);
  if (info.Pinned && !info.Verified) {
    Sink_.AppendLog("TLS: the certificate is trusted by its SHA-256 fingerprint " + info.Sha256 +
                    " for '" + TrustedSite_ + "', as the settings keep it");
  } else if (!info.Verified)
    Sink_.AppendLog("TLS: the certificate was not verified (insecure): the server may be anyone");
}

void TTransferActions::LogRelocation() {
  // The relocation's target gets a connection of its own.
  Connected_ = false;
  SocksConnected_ = false;
  const bool wasHttps = IsHttps(CurrentUrl_);
  CurrentUrl_ = Client_.Location();
  // A certificate is trusted at its own site only.
  const bool sameSite =
      !TrustedSite_.empty() &&
      TTrustedCertificates::SiteName(Client_.ServerHost(), Client_.ServerPort()) == TrustedSite_;
  Client_.SetTlsPinnedSha256(sameSite ? TrustedSha256_ : std::string());
  if (wasHttps && !IsHttps(CurrentUrl_))
    Sink_.AppendLog("Relocation from https to http: '" + TargetUrl() +
                    "' is fetched without encryption");
}

std::string TTransferActions::TargetUrl() const {
  // Location leaves out the port of a relocation's target; a message names the one used.
  const std::string& url = Client_.Location();
  std::string proto, user, pass, host, port, path;
  SplitUrl(url, proto, user, pass, host, port, path);
  const std::string& used = Client_.ServerPort();
  if (!port.empty() || host.empty() || used.empty() || used == (IsHttps(url) ? "443" : "80"))
    return url;
  return (proto.empty() ? std::string("http") : proto) + "://" + host + ":" + used + path;
}

bool TTransferActions::IsHttps(const std::string& url) {
  return StartsWithNoCase(url, "https://");
}

void TTransferActions::AddressClient(const TTransferRequest& request) {
  Client_.SetUsername(request.User);
  Client_.SetPassword(request.Password);
  Client_.SetURL(request.URL);
  Client_.SetProxy(request.ProxyHost);
  Client_.SetProxyPort(request.ProxyPort);
}

void TTransferActions::LogProxy(const TTransferRequest& request) {
  for (const std::string& line : request.RouteLog) Sink_.AppendLog(line);
  TrustedSite_ = request.TrustedSite;
  TrustedSha256_ = request.TrustedSite.empty() ? std::string() : request.TrustedSha256;
  Client_.SetTlsPinnedSha256(TrustedSha256_);
  CurrentUrl_ = Client_.URL();
  Connected_ = false;
  SocksConnected_ = false;
  if (Client_.TlsInsecure() && IsHttps(CurrentUrl_))
    Sink_.AppendLog("TLS certificate verification is off (insecure)");
  if (!TrustedSha256_.empty() && IsHttps(CurrentUrl_))
    Sink_.AppendLog("Trusting the certificate with SHA-256 fingerprint " + TrustedSha256_ +
                    " at '" + TrustedSite_ + "'");
  if (!Client_.Proxy().empty()) {
    Sink_.AppendLog("Using proxy '" + Client_.Proxy() + ":" + Client_.ProxyPort() + "'");
  } else {
    Sink_.AppendLog("Not using proxy");
  }
}

void TTransferActions::LogFailure(const char* failedLine) {
  Sink_.AppendLog(failedLine);
  Sink_.AppendLog("StatusCode   = " + std::to_string(Client_.StatusCode()));
  Sink_.AppendLog("ReasonPhrase = " + Client_.ReasonPhrase());
  if (const std::string subject = FailureSubject(); !subject.empty()) Sink_.AppendLog(subject);
  // What the server said is what the user needs (a 401's WWW-Authenticate, say).
  for (const std::string& line : Client_.ResponseHeaders()) Sink_.AppendLog("hdr>" + line);
}

std::string TTransferActions::FailureSubject() const {
  // Only an error of the socket layer says something about reaching the peer; the client's
  // own failure numbers are told by the reason phrase alone.
  if (LastError_ == 0 || IsHttpFailure(LastError_) || Client_.ResponseHeaders().Count() > 0)
    return {};
  // A session that failed after its handshake is told by the reason phrase alone.
  if (LastError_ == TlsErrorReceive) return {};
  // The host and port of the target asked last, a relocation's included.
  if (IsTlsError(LastError_))
    return "TLS handshake with the server '" + Client_.ServerHost() + ":" + Client_.ServerPort() +
           "' failed";
  const std::string& host = Client_.ConnectHost();
  if (host.empty()) return {};
  const std::string role = Client_.Proxy().empty() ? "server" : "proxy";
  if (platform::IsHostLookupError(LastError_))
    return "Could not resolve the " + role + " name '" + host + "'";
  if (!Client_.SocksServer().empty()) {
    const std::string socks = "'" + Client_.SocksServer() + ":" + Client_.SocksPort() + "'";
    if (IsSocksError(LastError_)) return "Refused by the SOCKS server " + socks;
    if (!Connected_) {
      if (!SocksConnected_) return "Connection to the SOCKS server " + socks + " failed";
      return "The connection to the SOCKS server " + socks + " " + WhatEndedIt() +
             " during the negotiation";
    }
  }
  const std::string where = "the " + role + " '" + host + ":" + Client_.ConnectPort() + "'";
  // A connection that was up ended before the answer: it was no failure to connect.
  if (Connected_) return "The connection to " + where + " " + WhatEndedIt() + " before any answer";
  return "Connection to " + where + " failed";
}

std::string TTransferActions::WhatEndedIt() const {
  switch (LastError_) {
    case platform::WSAECONNRESET: return "was reset";
    case platform::WSAETIMEDOUT: return "timed out";
    case platform::WSAECONNABORTED: return "was aborted";
    default: return "failed";
  }
}

void TTransferActions::RefreshProgress() {
  if (Progress_.Running()) Sink_.ShowProgress(Progress_);
}

void TTransferActions::LogResponse() {
  Sink_.AppendLog("StatusCode = " + std::to_string(Client_.StatusCode()));
  for (const std::string& line : Client_.ResponseHeaders()) Sink_.AppendLog("hdr>" + line);
}

void TTransferActions::StartProgress(std::int64_t total) {
  Progress_.Start();
  Progress_.SetTotal(total);
}

void TTransferActions::EndProgress() {
  Progress_.Stop();
  Sink_.EndProgress(Progress_);
}
