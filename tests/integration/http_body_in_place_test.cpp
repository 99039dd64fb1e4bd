// The body's way from the socket to the stream and OnDocData: blocks of at most 8192 bytes,
// each written to the stream just before its own OnDocData, in the order they came, whatever
// the framing and however the body arrives; with the socket reading ahead, the block lies
// where the system put it (no copy of the client's), and that memory stays as it is for the
// handler, also when the handler reads on from inside or destroys the client. With
// StreamRuns, the stream takes each receive's run whole and OnDocData then gets its blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "support/HttpEvents.h"
#include "support/Pump.h"
#include "support/ScriptedHttpServer.h"
#include "support/ScriptedSocketLibrary.h"

namespace {

using support::ReplyStep;
using support::ScriptedHttpServer;
using support::ScriptedReply;

constexpr std::int32_t kAhead = 64 * 1024;
constexpr std::size_t kBody = 200003;

// What reached the stream and OnDocData, in one sequence.
struct Delivery {
  char What;  // 'W' a stream write, 'D' OnDocData
  const char* Data;
  std::int64_t Size;
};

class RecordingStream : public platform::TMemoryStream {
 public:
  explicit RecordingStream(std::vector<Delivery>& Log) : Log_(Log) {}
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    Log_.push_back({'W', static_cast<const char*>(Buffer), Count});
    return TMemoryStream::Write(Buffer, Count);
  }
  std::string Contents() { return std::string(Data(), static_cast<std::size_t>(Size())); }

 private:
  std::vector<Delivery>& Log_;
};

// Every successful receive of the system's: where its bytes went.
struct Receive {
  const char* Data;
  int Size;
};

std::string Chunked(const std::string& Body, const std::vector<std::size_t>& Sizes) {
  std::string Out;
  std::size_t At = 0;
  char Hex[32];
  for (std::size_t I = 0; At < Body.size(); ++I) {
    const std::size_t N = std::min(Sizes[I % Sizes.size()], Body.size() - At);
    std::snprintf(Hex, sizeof Hex, "%zx\r\n", N);
    Out += Hex + Body.substr(At, N) + "\r\n";
    At += N;
  }
  return Out + "0\r\n\r\n";
}

// The response cut into pieces the server writes one by one; the first carries the header
// and the body's first bytes.
std::vector<std::string> Cut(const std::string& Response, const std::vector<std::size_t>& Ends) {
  std::vector<std::string> Pieces;
  std::size_t At = 0;
  for (const std::size_t End : Ends) {
    Pieces.push_back(Response.substr(At, End - At));
    At = End;
  }
  Pieces.push_back(Response.substr(At));
  return Pieces;
}

enum class Framing : std::uint8_t { Length, Chunked, UntilClose };

struct FramingCase {
  const char* Name;
  Framing How;
};

struct ModeCase {
  const char* Name;
  std::int32_t Ahead;
  bool Runs;
};

TEST(HttpBodyInPlace, EveryFramingKeepsItsBlocksAndTheirOrderAndReadAheadCopiesNothing) {
  const std::string Body = support::PatternBytes(kBody);
  const FramingCase Framings[] = {
      {"Content-Length", Framing::Length},
      {"chunked", Framing::Chunked},
      {"until the close", Framing::UntilClose},
  };
  const ModeCase Modes[] = {
      {"defaults", 0, false},
      {"reading ahead", kAhead, false},
      {"reading ahead, runs to the stream", kAhead, true},
  };
  for (const FramingCase& F : Framings) {
    for (const ModeCase& M : Modes) {
      SCOPED_TRACE(std::string(F.Name) + ", " + M.Name);
      std::string Header = "HTTP/1.0 200 OK\r\n";
      std::string Payload = Body;
      if (F.How == Framing::Length) Header += "Content-Length: " + std::to_string(kBody) + "\r\n";
      if (F.How == Framing::Chunked) {
        Header += "Transfer-Encoding: chunked\r\n";
        Payload = Chunked(Body, {20000, 70000, 5, 8192});
      }
      const std::string Response = Header + "\r\n" + Payload;
      // The body's first bytes come with the header; the rest split across reads at odd
      // places, one piece larger than the read-ahead.
      const std::size_t Start = Header.size() + 2;
      ScriptedHttpServer Server;
      Server.Add(ScriptedReply::Pieces(
          Cut(Response, {Start + 1000, Start + 1001, Start + 9000, Start + 90000})));

      support::ScriptedSocketLibrary Library;
      support::ScopedSocketLibrary Scoped{Library};
      std::vector<Receive> Receives;
      Library.Recv = [&](platform::SOCKET S, char* Buf, int Len, int Flags) {
        const int N = Library.TPosixSocketLibrary::recv(S, Buf, Len, Flags);
        if (N > 0) Receives.push_back({Buf, N});
        return N;
      };

      std::vector<Delivery> Log;
      RecordingStream Stream(Log);
      THttpCli Client;
      std::string Delivered;
      int DocBegins = 0, DocEnds = 0;
      std::size_t OutsideTheReceive = 0;
      Client.OnDocBegin = [&](THttpCli*) {
        EXPECT_TRUE(Log.empty());
        ++DocBegins;
      };
      Client.OnDocEnd = [&](THttpCli*) { ++DocEnds; };
      Client.OnDocData = [&](THttpCli*, const void* Data, std::int32_t Len) {
        const auto* P = static_cast<const char*>(Data);
        Log.push_back({'D', P, Len});
        Delivered.append(P, static_cast<std::size_t>(Len));
        const Receive& Last = Receives.back();
        if (P < Last.Data || P + Len > Last.Data + Last.Size) ++OutsideTheReceive;
      };
      Client.SetReceiveAhead(M.Ahead);
      Client.SetStreamRuns(M.Runs);
      Client.SetResponseStream(&Stream);
      Client.SetURL(Server.Url("/doc"));
      ASSERT_EQ(support::GetCode(Client), 0) << Client.ReasonPhrase();

      EXPECT_TRUE(Delivered == Body) << Delivered.size();
      EXPECT_TRUE(Stream.Contents() == Body) << Stream.Size();
      EXPECT_EQ(DocBegins, 1);
      EXPECT_EQ(DocEnds, 1);
      // Each write is followed by the OnDocData blocks that cover it exactly, in order: one
      // block of the write's own bytes, or with runs every block of the run.
      for (std::size_t I = 0; I < Log.size();) {
        ASSERT_EQ(Log[I].What, 'W') << I;
        const Delivery Write = Log[I++];
        if (!M.Runs) {
          EXPECT_LE(Write.Size, 8192) << I;
        }
        std::int64_t Covered = 0;
        while (Covered < Write.Size) {
          ASSERT_LT(I, Log.size());
          ASSERT_EQ(Log[I].What, 'D') << I;
          EXPECT_EQ(Log[I].Data, Write.Data + Covered) << I;
          EXPECT_GT(Log[I].Size, 0);
          EXPECT_LE(Log[I].Size, 8192);
          Covered += Log[I++].Size;
        }
        EXPECT_EQ(Covered, Write.Size);
      }
      // Past the bytes that came with the header, the blocks lie where the system put them,
      // unless the chunks had to be taken apart.
      if (F.How != Framing::Chunked) {
        EXPECT_LE(OutsideTheReceive, 1u);
      }
    }
  }
}

TEST(HttpBodyInPlace, AHandlerThatDestroysTheClientStillReadsItsWholeBlock) {
  const std::string Body = support::PatternBytes(kBody);
  for (const bool Runs : {false, true}) {
    SCOPED_TRACE(Runs ? "runs" : "blocks");
    ScriptedHttpServer Server;
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody) +
                                     "\r\n\r\n" + Body));
    auto Client = std::make_unique<THttpCli>();
    THttpCli* Raw = Client.get();
    std::size_t At = 0;
    bool Checked = false;
    Client->OnDocData = [&](THttpCli*, const void* Data, std::int32_t Len) {
      // Well past the bytes that came with the header: a block the socket holds.
      if (At < 3 * 8192) {
        At += static_cast<std::size_t>(Len);
        return;
      }
      // The handler's own closure goes with the client: what it needs is on its stack.
      const std::string Expected = Body.substr(At, static_cast<std::size_t>(Len));
      bool& Done = Checked;
      Client.reset();
      // Read after the client and its socket are gone: ASan tells a freed block.
      EXPECT_TRUE(std::string(static_cast<const char*>(Data), static_cast<std::size_t>(Len)) ==
                  Expected);
      Done = true;
    };
    Raw->SetReceiveAhead(kAhead);
    Raw->SetStreamRuns(Runs);
    Raw->SetURL(Server.Url("/doc"));
    Raw->Get();  // returns quietly once the client is gone
    EXPECT_TRUE(Checked);
    EXPECT_EQ(Client, nullptr);
    support::PumpPending();
  }
}

TEST(HttpBodyInPlace, ReadingOnFromInsideAHandlerLeavesItsBlockAsItIs) {
  const std::string Body = support::PatternBytes(kBody);
  for (const bool Runs : {false, true}) {
    SCOPED_TRACE(Runs ? "runs" : "blocks");
    ScriptedHttpServer Server;
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody) +
                                     "\r\n\r\n" + Body));
    THttpCli Client;
    std::size_t At = 0;
    int Depth = 0;
    bool Nested = false;
    std::string Delivered;
    Client.OnDocData = [&](THttpCli* C, const void* Data, std::int32_t Len) {
      const std::size_t Mine = At;
      At += static_cast<std::size_t>(Len);
      Delivered.append(static_cast<const char*>(Data), static_cast<std::size_t>(Len));
      if (Depth > 0 || Nested || Mine < 2 * 8192) return;
      Nested = true;
      // The rest of the body comes in while this handler runs: the socket reads ahead
      // again, and more than once.
      ++Depth;
      const std::int64_t Before = C->BytesReceived();
      EXPECT_TRUE(support::PumpUntil([&] { return C->BytesReceived() >= Before + 2 * kAhead; }));
      --Depth;
      EXPECT_TRUE(std::string(static_cast<const char*>(Data), static_cast<std::size_t>(Len)) ==
                  Body.substr(Mine, static_cast<std::size_t>(Len)));
    };
    Client.SetReceiveAhead(kAhead);
    Client.SetStreamRuns(Runs);
    Client.SetURL(Server.Url("/doc"));
    EXPECT_EQ(support::GetCode(Client), 0);
    EXPECT_TRUE(Nested);
    EXPECT_EQ(Delivered.size(), kBody);
  }
}

TEST(HttpBodyInPlace, AnAbortInsideARunLeavesTheRestOfThatRunInTheStreamAndNothingAfter) {
  const std::string Body = support::PatternBytes(kBody);
  for (const bool Runs : {false, true}) {
    SCOPED_TRACE(Runs ? "runs" : "blocks");
    ScriptedHttpServer Server;
    Server.Add(ScriptedReply::Canned("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(kBody) +
                                     "\r\n\r\n")
                   .Then(ReplyStep{ReplyStep::Kind::SendPattern, {}, kBody, 0})
                   .Then(ReplyStep{ReplyStep::Kind::AwaitClose, {}, 0, 0}));
    std::vector<Delivery> Log;
    RecordingStream Stream(Log);
    THttpCli Client;
    std::string Delivered;
    std::uint16_t Done = 0xFFFF;
    Client.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t Error) { Done = Error; };
    Client.OnDocData = [&](THttpCli* C, const void* Data, std::int32_t Len) {
      Delivered.append(static_cast<const char*>(Data), static_cast<std::size_t>(Len));
      if (Delivered.size() > 3 * 8192 && Len == 8192) C->Abort();
    };
    Client.SetReceiveAhead(kAhead);
    Client.SetStreamRuns(Runs);
    Client.SetResponseStream(&Stream);
    Client.SetURL(Server.Url("/doc"));
    support::GetCode(Client);
    EXPECT_EQ(Done, 3);
    ASSERT_LT(Delivered.size(), kBody);
    EXPECT_TRUE(Delivered == Body.substr(0, Delivered.size()));
    const std::string Stored = Stream.Contents();
    EXPECT_TRUE(Stored == Body.substr(0, Stored.size()));
    if (Runs) {
      // The write that held the aborting block was the last one.
      ASSERT_FALSE(Log.empty());
      std::size_t LastWrite = Log.size();
      while (Log[--LastWrite].What != 'W') {
      }
      EXPECT_GE(Stored.size(), Delivered.size());
      EXPECT_LT(Stored.size(), Delivered.size() + static_cast<std::size_t>(Log[LastWrite].Size));
    } else {
      EXPECT_EQ(Stored.size(), Delivered.size());
    }
  }
}

}  // namespace
