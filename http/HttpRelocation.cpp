// THttpCli: taking in a "location" header and following it.

#include "http/HttpProt.h"

void THttpCli::TakeLocation(const std::string& V) {
  std::string NewLocation;
  std::optional<http::THttpTarget> Next =
      http::NextTarget(Request_.Target, ProxySetting(), V, Response_.StatusCode,
                       Request_.RelocationCount, NewLocation);
  // No target: the answer is taken as it is.
  if (!Next) return;
  Request_.Target = std::move(*Next);
  Request_.Location = std::move(NewLocation);
  Response_.RelocationPending = true;
}

void THttpCli::FollowRelocation(TCustomWSocket*, std::uint16_t) {
  Request_.DocumentName = http::RelocatedDocumentName(Request_.Location);
  Response_.RelocationPending = false;
  ++Request_.RelocationCount;
  RequestKind_ = http::KindAfterRelocation(RequestKind_);
  FollowOnClose_ = false;
  if (!Raise(OnLocationChange)) return;
  // The relocation's answer is over; the next one begins on the next connection.
  ResetResponse();
  if (!Settings_.Proxy.empty())
    http::ProxyEndpoint(ProxySetting(), Request_.Target.ConnectHost, Request_.Target.ConnectPort);
  PostNotify(HttpMsgRestart, RequestSerial_);
}
