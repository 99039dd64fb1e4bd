// Feeds arbitrary bytes to the HTTP client as a server's answers, through the socket
// component's receive loop: the client runs a real request over a socket library without
// descriptors (FakeSocketLibrary) whose connections play the input. The first byte chooses
// the request (GET, HEAD or PUT; direct or through a proxy), the second how the answers are
// cut into segments; the rest holds one answer per connection, separated by
// kNextConnection, so that relocations can restart. Besides crashes it checks what must hold
// for any answer: the body the events saw is the body the stream received, every socket
// was closed, and the request ended with an event.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "platform/MessageQueue.h"
#include "support/FakeSocketLibrary.h"
#include "support/ScriptedSocketLibrary.h"

namespace {

constexpr std::string_view kNextConnection = "\n--next-connection--\n";

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// One answer cut into segments of 1 to 64 bytes following Seed, or whole.
std::vector<std::string> Cut(std::string_view Answer, unsigned Seed, bool Whole) {
  std::vector<std::string> Pieces;
  std::size_t Pos = 0;
  for (unsigned Step = Seed; Pos < Answer.size(); Step = Step * 73 + 41) {
    const std::size_t N = Whole ? Answer.size() : 1 + (Step >> 3) % 64;
    Pieces.emplace_back(Answer.substr(Pos, N));
    Pos += Pieces.back().size();
  }
  return Pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  const std::uint8_t Flags = Data[0];
  const std::uint8_t CutSeed = Data[1];
  std::string_view Rest(reinterpret_cast<const char*>(Data + 2), Size - 2);
  std::vector<std::vector<std::string>> Scripts;
  for (;;) {
    const std::size_t End = Rest.find(kNextConnection);
    Scripts.push_back(Cut(Rest.substr(0, End), CutSeed, (Flags & 4) != 0));
    if (End == std::string_view::npos) break;
    Rest.remove_prefix(End + kNextConnection.size());
  }

  support::FakeSocketLibrary Library(std::move(Scripts));
  {
    support::ScopedSocketLibrary Scope(Library);
    THttpCli Client;
    platform::TMemoryStream Stored;
    platform::TMemoryStream Upload;
    Upload.Write("payload", 7);
    std::string Seen;
    int Done = 0;
    Client.SetResponseStream(&Stored);
    Upload.SetPosition(0);
    Client.SetUploadStream(&Upload);
    Client.OnDocBegin = [&Seen](THttpCli*) { Seen.clear(); };
    Client.OnDocData = [&Seen](THttpCli*, const void* Buffer, std::int32_t Len) {
      Seen.append(static_cast<const char*>(Buffer), static_cast<std::size_t>(Len));
    };
    Client.OnRequestDone = [&Done](THttpCli*, THttpRequest, std::uint16_t) { ++Done; };
    Client.SetURL("http://u:p@127.0.0.1:81/dir/page.htm");
    if (Flags & 1) Client.SetProxy("127.0.0.1:3128");
    try {
      switch ((Flags >> 3) & 3) {
        case 1: Client.Head(); break;
        case 2: Client.Put(); break;
        default: Client.Get(); break;
      }
    } catch (const EHttpException&) {
      // A status of 400 or more, or a failure on the way: the events say the same.
    }
    Check(Done == 1);
    Check(Client.BytesReceived() >= 0);
    const std::string_view Kept(Stored.Data(), static_cast<std::size_t>(Stored.Size()));
    Check(Kept.size() >= Seen.size());
    Check(Kept.substr(Kept.size() - Seen.size()) == Seen);
  }
  // What the client posted to itself went with its window.
  platform::MSG Msg;
  while (platform::PeekMessage(Msg)) platform::DispatchMessage(Msg);
  Check(Library.OpenSockets() == 0);
  return 0;
}
