#include "app/TransferOptions.h"

#include "http/HttpProt.h"
#include "platform/AsciiText.h"

void ApplyTransferOptions(THttpCli& client, const TTransferOptions& options) {
  const TSocksOptions& socks = options.Socks;
  client.SetSocksServer(socks.Host);
  if (!socks.Host.empty()) {
    client.SetSocksPort(socks.Port);
    client.SetSocksLevel(socks.Level);
  }
  client.SetSocksUsercode(socks.Host.empty() ? std::string() : socks.User);
  const bool login = !socks.Host.empty() && socks.Level == "5" && !socks.User.empty();
  client.SetSocksPassword(login ? socks.Password : std::string());
  client.SetSocksAuthentication(login ? socksAuthenticateUsercode : socksNoAuthentication);
  client.SetConnectTimeout(options.ConnectTimeout);
  client.SetIdleTimeout(options.IdleTimeout);
  client.SetMaxTime(options.MaxTime);
  client.SetTlsCaFile(options.CaFile);
}

std::vector<std::string> TransferOptionLines(const TTransferOptions& options,
                                             const std::string& url) {
  std::vector<std::string> lines;
  const bool https = platform::ascii::StartsWithNoCase(url, "https://");
  const TSocksOptions& socks = options.Socks;
  if (!socks.Host.empty()) {
    lines.push_back("Using socks " + socks.Level + " server '" + socks.Host + ":" + socks.Port +
                    "'" + (socks.User.empty() ? std::string() : " as '" + socks.User + "'"));
  }
  if (https && !options.CaFile.empty()) {
    lines.push_back("Trusting the certificate authorities in '" + options.CaFile +
                    "' as well as the system's");
  }
  std::string timeouts;
  for (const auto& [name, seconds] :
       {std::pair{"connect", options.ConnectTimeout}, std::pair{"idle", options.IdleTimeout},
        std::pair{"total", options.MaxTime}}) {
    if (seconds == 0) continue;
    timeouts +=
        (timeouts.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(seconds) + " s";
  }
  if (!timeouts.empty()) lines.push_back("Timeouts: " + timeouts);
  return lines;
}
