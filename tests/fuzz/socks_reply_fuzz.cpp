// Feeds arbitrary bytes to the socket component's SOCKS negotiation as a SOCKS server's
// replies, over a socket library without descriptors. The first byte chooses the level
// (4, 4A or 5), whether SOCKS 5 offers user name and password, and the destination (an
// IPv4 address, a name or an IPv6 address); the second how the replies are cut into
// segments. Every phase is reached: the method selection, the authentication reply and the
// connect reply with each address type. Besides crashes it checks what must hold for any
// reply: the negotiation ends with one OnSessionConnected (or, when the server closes
// during it, with OnSessionClosed alone), whatever the owner reads
// after a grant is the tail of what the server sent, and the socket is closed at the end.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/WSocket.h"
#include "platform/MessageQueue.h"
#include "support/FakeSocketLibrary.h"
#include "support/ScriptedSocketLibrary.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  const std::uint8_t Flags = Data[0];
  const std::string_view Replies(reinterpret_cast<const char*>(Data + 2), Size - 2);
  std::vector<std::string> Pieces;
  std::size_t Pos = 0;
  for (unsigned Step = Data[1]; Pos < Replies.size(); Step = Step * 73 + 41) {
    Pieces.emplace_back(
        Replies.substr(Pos, (Flags & 0x40) ? Replies.size() : 1 + (Step >> 3) % 16));
    Pos += Pieces.back().size();
  }

  static const char* const kLevels[] = {"5", "4", "4A", "5"};
  static const char* const kDestinations[] = {"127.0.0.2", "dest.example", "::1", "10.1.2.3"};
  support::FakeSocketLibrary Library({Pieces});
  {
    support::ScopedSocketLibrary Scope(Library);
    TWSocket Socket;
    int Connected = 0, Closed = 0;
    std::uint16_t ConnectError = 0;
    Socket.OnSessionClosed = [&](TCustomWSocket*, std::uint16_t) { ++Closed; };
    std::string Read;
    Socket.OnSessionConnected = [&](TCustomWSocket*, std::uint16_t Error) {
      ++Connected;
      ConnectError = Error;
    };
    Socket.OnDataAvailable = [&](TCustomWSocket* S, std::uint16_t) {
      char Buffer[64];
      const std::int32_t N = S->ReceiveBytes(Buffer, sizeof Buffer);
      if (N > 0) Read.append(Buffer, static_cast<std::size_t>(N));
    };
    Socket.SetAddr(kDestinations[(Flags >> 3) & 3]);
    Socket.SetPort("8080");
    Socket.SetProto("tcp");
    Socket.SetSocksServer((Flags & 0x20) ? "socks.example" : "127.0.0.1");
    Socket.SetSocksPort("1080");
    Socket.SetSocksLevel(kLevels[Flags & 3]);
    if (Flags & 4) {
      Socket.SetSocksUsercode("user");
      Socket.SetSocksPassword("secret");
      Socket.SetSocksAuthentication(socksAuthenticateUsercode);
    }
    try {
      Socket.Connect();
    } catch (const std::exception&) {
      return 0;  // refused before anything was sent (SOCKS 4 and an IPv6 destination)
    }
    platform::MSG Msg;
    while (platform::PeekMessage(Msg)) platform::DispatchMessage(Msg);
    // A server that closes during the negotiation ends it with OnSessionClosed alone.
    Check(Connected == 1 || (Connected == 0 && Closed == 1));
    if (ConnectError == 0) Check(Replies.ends_with(Read));
    Socket.Close();
    while (platform::PeekMessage(Msg)) platform::DispatchMessage(Msg);
  }
  platform::MSG Msg;
  while (platform::PeekMessage(Msg)) platform::DispatchMessage(Msg);
  Check(Library.OpenSockets() == 0);
  return 0;
}
