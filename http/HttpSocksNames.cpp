// THttpCli: a connection through a SOCKS server that looks the name up itself.

#include "http/HttpProt.h"
#include "http/UrlSplit.h"

bool THttpCli::ConnectByName() {
  if (!Settings_.SocksRemoteNames || Settings_.SocksServer.empty() || Settings_.SocksLevel == "4")
    return false;
  // As a finished lookup would leave it: one "address", the name, which the socket hands to
  // the SOCKS server as it is. A bracketed IPv6 literal goes without its brackets.
  http::THttpConnectionState& C = Connection_;
  C.Lookup.Ended = true;
  C.Addresses = {http::UrlHostAddress(Request_.Target.ConnectHost)};
  C.AddressIndex = 0;
  C.Address = C.Addresses.front();
  if (!EnterState(hsConnecting)) return true;
  ConnectResolved();
  return true;
}
