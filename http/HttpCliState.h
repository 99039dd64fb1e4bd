#pragma once
// Internal to the HTTP client: its run-time state, grouped by how long it lives. Each group
// starts afresh with one assignment where its request, response or connection begins.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/ChunkedDecoder.h"
#include "http/HttpTarget.h"
#include "platform/StringList.h"

namespace http {

// One request, from its start to its end; its relocations share it.
struct THttpRequestRun {
  THttpTarget Target;
  std::string Location;
  std::string DocumentName;
  std::int64_t BytesReceived = 0;
  std::int64_t BytesSent = 0;
  // What OnRequestDone reports.
  std::int32_t CompletionError = 0;
  // Relocations followed; bounded so a loop cannot run forever.
  int RelocationCount = 0;
  // Upload: the stream position the body starts at (every connection sends it from there),
  // the bytes still to send, and whether the body is going out now.
  std::int64_t UploadStart = 0;
  std::int64_t UploadRemaining = 0;
  bool UploadActive = false;
  // Pauses the rate limit made (RatePauses).
  std::uint32_t RatePauses = 0;
};

// How the body of a response ends.
enum class THttpBodyFraming : std::uint8_t { UntilClose, Length, Chunked };

// One response: what its header said and how far its reading got.
struct THttpResponseState {
  std::int32_t StatusCode = 0;
  std::string ContentType;
  std::int64_t ContentLength = -1;  // -1: none stated
  platform::TStringList Headers;
  // Between OnHeaderBegin and OnHeaderEnd.
  bool InHeader = false;
  std::int32_t HeaderLines = 0;
  std::int64_t HeaderBytes = 0;
  // A Location to follow was seen.
  bool RelocationPending = false;
  bool Chunked = false;            // "Transfer-Encoding: chunked" seen
  bool ContentLengthSeen = false;  // a "Content-Length" seen
  THttpBodyFraming Framing = THttpBodyFraming::UntilClose;
  TChunkedDecoder Chunks;
  // Blocks of the body delivered (OnDocBegin comes before the first, OnDocEnd after the last).
  std::int32_t BodyBlocks = 0;
};

// One connection: the addresses tried, what was received and not yet taken apart, the
// tunnel through a proxy, and what the socket reported on the way.
struct THttpConnectionState {
  // Every address the lookup gave, and the one connected to now.
  std::vector<std::string> Addresses;
  std::size_t AddressIndex = 0;
  std::string Address;
  // Bytes in the receive buffer.
  std::int32_t ReceiveLength = 0;
  // The response on it is complete (Content-Length: 0, a reception failure): whatever else
  // arrives on it is read and dropped.
  bool ResponseOver = false;
  // StreamRuns: the run whose blocks OnDocData is getting, and the first not given yet. A
  // read from inside a handler gives the rest first, so the blocks keep their order.
  std::string_view Run;
  std::size_t RunAt = 0;
  // The header went out alone and the body waits for the BodyDelay timer.
  bool BodyWaiting = false;
  // The body is ahead of the rate limit's schedule and waits for its timer.
  bool UploadPaced = false;
  // The bytes of the upload stream's last read not sent yet (a turn's read holds several chunks).
  std::int64_t UploadHeldAt = 0;
  std::int64_t UploadHeldEnd = 0;
  // Through a proxy: the CONNECT answer is awaited, and the tunnel is open.
  bool TunnelPhase = false;
  bool TunnelOpen = false;
  std::string TunnelReply;
  // The SOCKS server's refusal, as the socket reported it.
  std::int32_t SocksErrorNumber = 0;
  std::string SocksErrorText;
  // The host lookup: OnError seen while it was being started, and its end reported.
  struct TLookup {
    bool Refused = false;
    std::int32_t RefusalError = 0;
    bool Ended = false;
  } Lookup;
};

}  // namespace http
