#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/TransferProgress.h"

class THttpCli;
class TTransferSink;
namespace platform {
class TOutputFile;
class TStream;
class TWriteBehind;
}  // namespace platform

// What an action takes from the fields at its start.
struct TTransferRequest {
  std::string URL;
  std::string LocalFile;
  std::string ProxyHost;
  std::string ProxyPort;
  std::string User;
  std::string Password;
  // Lines that say how the server is reached (the SOCKS server, trust, timeouts, where the proxy
  // came from), logged by the action after it has cleared the panes, before its proxy line.
  std::vector<std::string> RouteLog;
  // https: the certificate trusted by its SHA-256 fingerprint at one site ("host:port", as
  // TTrustedCertificates names it), accepted there even where it does not verify; the log says
  // so. Relocated elsewhere, the request trusts it no more. Empty: none.
  std::string TrustedSite;
  std::string TrustedSha256;
  // GetToFile only: where the document goes instead of a file created under LocalFile (the
  // command line's target). Not owned.
  platform::TStream* Target = nullptr;
  // GetToFile into LocalFile only: go on from LocalFile.part as the command line's -c does, and
  // keep what arrived of a failed download there (with its validator) for the next time.
  bool Resume = false;
};

// The two transfer actions and Abort, with their steps and log lines, shared by the window and
// the command line. Reports go to the sink; the client is the caller's.
class TTransferActions {
 public:
  // Configures the client as the window uses it and installs the handlers below on it.
  TTransferActions(THttpCli& client, TTransferSink& sink);
  ~TTransferActions();
  TTransferActions(const TTransferActions&) = delete;
  TTransferActions& operator=(const TTransferActions&) = delete;

  // Downloads the URL into the local file. True when the client reported success. A local file
  // that cannot be created throws platform::EStreamError before anything else happens. An
  // existing file is replaced only by a document that arrived whole; after a failure it stays as
  // it was and what arrived is kept as FILE.part (the log says so). Without an earlier file the
  // file holds whatever arrived, unless the request resumes: then what arrived of the document
  // is kept as FILE.part, and a server's error page nowhere.
  bool GetToFile(const TTransferRequest& request);
  // Uploads the local file to the URL with PUT. True when the client reported success. A local
  // file that cannot be opened throws platform::EStreamError once the buttons are idle again.
  bool Put(const TTransferRequest& request);
  // Asks for the URL's header with HEAD. True when the client reported success.
  bool Head(const TTransferRequest& request);
  // Requests handed to the client so far: an action that did not reach it leaves this as it was.
  std::uint32_t RequestsRun() const { return RequestsRun_; }
  // Ends the running transfer; harmless when none runs.
  void Abort();

  // Downloads into a file are written by a thread of their own, so that a disk that holds its
  // writers back stalls that thread and not this one; the sink holds the transfer while more
  // than WriteBehindLimit waits (TTransferSink::HoldForWriter) and lets it go on at
  // WriteBehindResume. Off unless set.
  void SetWriteBehind(bool on) { WriteBehind_ = on; }
  bool WriteBehind() const { return WriteBehind_; }
  static constexpr std::int64_t WriteBehindLimit = 8 * 1024 * 1024;
  static constexpr std::int64_t WriteBehindResume = 2 * 1024 * 1024;

  // The client's OnCommand: logs "cmd> " and the request line, credentials masked.
  void HttpCli1Command(std::string& line);
  // The client's OnRequestDone.
  void HttpCli1RequestDone(unsigned error);

  // The line as logged: what follows the scheme of an "Authorization:" or
  // "Proxy-Authorization:" line ("Basic ", "Bearer ") replaced by asterisks.
  static std::string MaskCredentials(std::string_view line);

  const TTransferProgress& Progress() const { return Progress_; }
  // Shows the progress again (a display that tells time since the last byte).
  void RefreshProgress();
  // The error number of the last OnRequestDone of the running or last action.
  std::uint16_t LastError() const { return LastError_; }
  // Names what the last request failed to reach, or the connection that ended before any
  // answer, when it failed before any answer; else empty.
  std::string FailureSubject() const;
  // Location, with the port of the server asked when Location leaves it out.
  std::string TargetUrl() const;

 private:
  // The request's URL, login and proxy, as every action hands them to the client.
  void AddressClient(const TTransferRequest& request);
  void LogProxy(const TTransferRequest& request);
  // After a failed download: what arrived becomes the file where there was none, else FILE.part
  // beside the user's file, which stays as it was; the log says which.
  void KeepWhatArrived(platform::TOutputFile& file, const std::string& name, bool hadFile);
  // Keeps what arrived as FILE.part with its validator (none: an older one goes), unless
  // `discard` (nothing of the answer belongs to the document); logs `line` and what was kept.
  // A download that resumes keeps its part this way even where there was no file.
  void KeepPart(platform::TOutputFile& file, std::string line, bool discard,
                const std::string& validator);
  void LogFailure(const char* failedLine);
  // How the last error ended a connection that was up ("was reset", "timed out", ...).
  std::string WhatEndedIt() const;
  // The handshake's line (and a warning when nothing was verified), and a relocation that
  // leaves https.
  void LogTls();
  void LogRelocation();
  static bool IsHttps(const std::string& url);
  void LogResponse();
  void StartProgress(std::int64_t total);
  void EndProgress();

  THttpCli& Client_;
  TTransferSink& Sink_;
  TTransferProgress Progress_;
  bool Uploading_ = false;
  std::uint32_t RequestsRun_ = 0;
  bool WriteBehind_ = false;
  // The running download's writer, when it is written behind.
  platform::TWriteBehind* Writer_ = nullptr;
  std::uint16_t LastError_ = 0;
  // The URL of the current target, to tell when a relocation leaves https.
  std::string CurrentUrl_;
  // The current target's connection came up (a request line went out on it), and the one to
  // the SOCKS server did.
  bool Connected_ = false;
  bool SocksConnected_ = false;
  // The site and certificate the running request trusts (see TTransferRequest).
  std::string TrustedSite_;
  std::string TrustedSha256_;
};
