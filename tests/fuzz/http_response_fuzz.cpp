// Feeds arbitrary bytes to the HTTP client's response reception as if a server had sent
// them. The first byte chooses the connection (direct or through a proxy) and the request
// kind, the second how the rest is cut into deliveries. Besides crashes it checks what
// must hold for any response: the body the events saw is the body the stream received,
// and the count of received bytes matches it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "platform/MessageQueue.h"
#include "tests/support/HttpCliTestAccess.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  const std::uint8_t Flags = Data[0];
  const std::uint8_t CutSeed = Data[1];
  const std::string_view Response(reinterpret_cast<const char*>(Data + 2), Size - 2);
  {
    THttpCli Client;
    platform::TMemoryStream Stored;
    std::string Seen;
    Client.SetResponseStream(&Stored);
    Client.OnDocData = [&Seen](THttpCli*, const void* Buffer, std::int32_t Len) {
      Seen.append(static_cast<const char*>(Buffer), static_cast<std::size_t>(Len));
    };
    if (Flags & 1) Client.SetProxy("proxy:3128");
    THttpCliTestAccess::BeginResponse(Client, "http://u:p@server:81/dir/page.htm",
                                      (Flags & 2) ? rqPost : rqGet);
    // Cut into pieces of 1 to 64 bytes, their sizes following the seed.
    std::size_t Pos = 0;
    for (unsigned Step = CutSeed; Pos < Response.size(); Step = Step * 73 + 41) {
      const std::size_t N = (Flags & 4) ? Response.size() : 1 + (Step >> 3) % 64;
      THttpCliTestAccess::Feed(Client, Response.substr(Pos, N));
      Pos += std::min(N, Response.size() - Pos);
    }
    THttpCliTestAccess::PeerClosed(Client);
    Check(Seen.size() == static_cast<std::size_t>(Stored.Size()));
    Check(Seen == std::string_view(Stored.Data(), Seen.size()));
    Check(Client.BytesReceived() == static_cast<std::int64_t>(Seen.size()));
    Check(THttpCliTestAccess::ReceiveLength(Client) <= THttpCli::kReceiveBufferSize - 1);
  }
  // What the client posted to itself went with its window; nothing may connect anywhere.
  platform::MSG Msg;
  while (platform::PeekMessage(Msg)) platform::DispatchMessage(Msg);
  return 0;
}
