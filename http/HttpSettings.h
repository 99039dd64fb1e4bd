/*
 * Plain values with defaults and no checks; the client tests combinations when it uses them. A
 * running request also writes here, so settings can differ afterwards from what the caller stored.
 */
#pragma once
// THttpCli's settings as one value: what its published properties store, with their defaults.
// The client reads them while a request runs; the properties write them.

#include <cstdint>
#include <string>
#include <vector>

#include "net/SocksWSocket.h"
#include "platform/Stream.h"

struct THttpSettings {
  std::string URL;
  std::string LocalAddr = "0.0.0.0";
  std::string Proxy;
  std::string ProxyPort = "80";
  std::string Sender;
  std::string Agent = "Mozilla/3.0 (compatible)";
  std::string Accept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";
  std::string Reference;
  // User information in URL overwrites this and Password when a request starts, and stays for
  // later requests.
  std::string Username;
  std::string Password;
  std::string ProxyUsername;
  std::string ProxyPassword;
  bool NoCache = false;
  double ModifiedSince = 0;
  std::string Cookie;
  std::string ContentTypePost = "application/x-www-form-urlencoded";
  std::string ContentRangeBegin;
  std::string ContentRangeEnd;
  std::vector<std::string> ExtraHeaders;
  bool MultiThreaded = false;
  std::string SocksServer;
  std::string SocksLevel = "5";
  std::string SocksPort;
  std::string SocksUsercode;
  std::string SocksPassword;
  TSocksAuthentication SocksAuthentication = socksNoAuthentication;
  // Takes effect only with a SocksServer and a SocksLevel other than "4"; the client then skips
  // its own DNS lookup.
  bool SocksRemoteNames = false;
  std::uint32_t ConnectTimeout = 0;
  std::uint32_t IdleTimeout = 0;
  std::uint32_t MaxTime = 0;
  std::uint32_t ConnectTimeoutMs = 0;
  std::uint32_t IdleTimeoutMs = 0;
  std::uint32_t MaxTimeMs = 0;
  std::string TlsCaFile;
  bool TlsInsecure = false;
  std::string TlsPinnedSha256;
  // When null, the write is skipped and body blocks still reach the data event.
  platform::TStream* ResponseStream = nullptr;
  // POST and PUT throw without it; the upload starts at its current position, not at 0.
  platform::TStream* UploadStream = nullptr;
  std::int32_t UploadBurst = 1;
  std::uint32_t BodyDelay = 0;
  std::int32_t ReceiveAhead = 0;
  bool HeaderAlone = false;
  bool GatherSends = false;
  bool SendInPlace = false;
  bool TcpNoDelay = false;
  // 0 means unpaced; any other value keeps in-place reads to one block, even with StreamRuns.
  std::uint64_t RateLimit = 0;
  // A large run reaches ResponseStream in one write, but the data event still gets it block by
  // block.
  bool StreamRuns = false;
};
