/*
 * Carries one set of transfer options two ways: into the client as settings, and into log lines
 * that name what is in effect. ApplyTransferOptions hands over empty and zero values too, so that
 * a client used again drops what an earlier request left. TransferOptionLines only reads the
 * options and adds a line just for what is set, so default options give an empty list.
 */
#include "app/TransferOptions.h"

#include <tuple>

#include "http/HttpProt.h"
#include "platform/AsciiText.h"

void ApplyTransferOptions(THttpCli& client, const TTransferOptions& options) {
  const TSocksOptions& socks = options.Socks;
  client.SetSocksServer(socks.Host);
  // Without a host the client keeps its earlier port and level; the empty host set above already
  // means no SOCKS server.
  if (!socks.Host.empty()) {
    client.SetSocksPort(socks.Port);
    client.SetSocksLevel(socks.Level);
  }
  client.SetSocksUsercode(socks.Host.empty() ? std::string() : socks.User);
  // At "4" or "4A" the user name is still handed over, but the password is cleared and
  // authentication is off.
  const bool login = !socks.Host.empty() && socks.Level == "5" && !socks.User.empty();
  client.SetSocksPassword(login ? socks.Password : std::string());
  client.SetSocksAuthentication(login ? socksAuthenticateUsercode : socksNoAuthentication);
  client.SetSocksRemoteNames(!socks.Host.empty() && socks.RemoteLookup);
  client.SetConnectTimeout(options.ConnectTimeout);
  client.SetIdleTimeout(options.IdleTimeout);
  client.SetMaxTime(options.MaxTime);
  client.SetConnectTimeoutMs(options.ConnectTimeoutMs);
  client.SetIdleTimeoutMs(options.IdleTimeoutMs);
  client.SetMaxTimeMs(options.MaxTimeMs);
  client.SetTlsCaFile(options.CaFile);
  client.SetExtraHeaders(options.ExtraHeaders);
  client.SetRateLimit(options.RateLimit);
}

namespace {

// 1500 as "1.5", 2000 as "2".
std::string SecondsText(std::uint64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 == 0) return text;
  // Adding 1000 keeps the fraction's leading zeros: 1050 ms leaves 50, 1050 is cut to "050" and
  // trimmed to "05", giving "1.05". The remainder is not zero here, so the trimming stops before
  // the string is empty.
  std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
  while (fraction.back() == '0') fraction.pop_back();
  return text + "." + fraction;
}

}  // namespace

std::vector<std::string> TransferOptionLines(const TTransferOptions& options,
                                             const std::string& url) {
  std::vector<std::string> lines;
  const bool https = platform::ascii::StartsWithNoCase(url, "https://");
  const TSocksOptions& socks = options.Socks;
  if (!socks.Host.empty()) {
    lines.push_back("Using socks " + socks.Level + " server '" + socks.Host + ":" + socks.Port +
                    "'" + (socks.User.empty() ? std::string() : " as '" + socks.User + "'") +
                    (socks.RemoteLookup ? ", which looks the names up" : ""));
  }
  if (https && !options.CaFile.empty()) {
    lines.push_back("Trusting the certificate authorities in '" + options.CaFile +
                    "' as well as the system's");
  }
  std::string timeouts;
  for (const auto& [name, seconds, ms] :
       {std::tuple{"connect", options.ConnectTimeout, options.ConnectTimeoutMs},
        std::tuple{"idle", options.IdleTimeout, options.IdleTimeoutMs},
        std::tuple{"total", options.MaxTime, options.MaxTimeMs}}) {
    // Widened before multiplying: in 32 bits, 4294968 seconds or more would overflow.
    const std::uint64_t limit = ms != 0 ? ms : std::uint64_t{seconds} * 1000;
    if (limit == 0) continue;
    timeouts +=
        (timeouts.empty() ? "" : ", ") + std::string(name) + " " + SecondsText(limit) + " s";
  }
  if (!timeouts.empty()) lines.push_back("Timeouts: " + timeouts);
  if (options.RateLimit != 0)
    lines.push_back("Rate limit: " + std::to_string(options.RateLimit) + " bytes per second");
  return lines;
}
