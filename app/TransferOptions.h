#pragma once
// The client's settings beyond the fields of an action (SOCKS, trust, timeouts), as the command
// line takes them from its options and the window from its Options dialog. Both hand them to
// the client and log them through here, so the two say and do the same.

#include <cstdint>
#include <string>
#include <vector>

class THttpCli;

struct TSocksOptions {
  std::string Host;  // empty: no SOCKS server
  std::string Port = "1080";
  std::string Level = "5";  // "4", "4A" or "5"
  std::string User;         // at level 4 and 4A an identifier only
  std::string Password;     // level 5 only
  // The SOCKS server looks the name up (socks5h, socks4a); at level 4 the name is looked up
  // here.
  bool RemoteLookup = false;

  bool operator==(const TSocksOptions&) const = default;
};

struct TTransferOptions {
  TSocksOptions Socks;
  // https: certificate authorities (PEM) trusted as well as the system's; empty for none.
  std::string CaFile;
  // Whole seconds, 0 for none: looking up and connecting, no byte moving, the whole transfer.
  std::uint32_t ConnectTimeout = 0;
  std::uint32_t IdleTimeout = 0;
  std::uint32_t MaxTime = 0;
  // The same in milliseconds (the command line's fractions); one that is set wins.
  std::uint32_t ConnectTimeoutMs = 0;
  std::uint32_t IdleTimeoutMs = 0;
  std::uint32_t MaxTimeMs = 0;
  // "Name: value" lines sent with every request (the client's ExtraHeaders).
  std::vector<std::string> ExtraHeaders;
  // A download goes on from what an earlier one kept as FILE.part (the command line's -c).
  // Taken by the window's GetToFile; the client knows nothing of it.
  bool Resume = false;
  // Bytes per second a body comes in and goes out at, at most; 0 for no limit.
  std::uint64_t RateLimit = 0;

  bool operator==(const TTransferOptions&) const = default;
};

// Hands SOCKS, the CA file, the timeouts, the extra lines and the rate limit to the client;
// everything that is not set is reset, so a client that serves one request after another keeps
// nothing of an earlier one. A login goes to a level-5 server only; the password is never shown
// anywhere.
void ApplyTransferOptions(THttpCli& client, const TTransferOptions& options);

// The log lines that say which of them are in effect for a request of this URL: the SOCKS
// server ("Using socks 5 server 'host:1080' as 'user'"), the CA file (https only) and the
// timeouts and the rate limit that are set.
std::vector<std::string> TransferOptionLines(const TTransferOptions& options,
                                             const std::string& url);
