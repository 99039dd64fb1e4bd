#pragma once
// Test access to the HTTP client's reception without a socket: a test (or the fuzz
// target) sets a client up as if its request had just been sent, hands it received bytes
// in the blocks it chooses, and reports the server's close, exactly as the socket would.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "http/HttpProt.h"

struct THttpCliTestAccess {
  // The state of Kind's request to Url right after its header went out on a connection:
  // the target is worked out as at a real start; no event is raised, nothing connects.
  static void BeginResponse(THttpCli& C, const std::string& Url, THttpRequest Kind = rqGet) {
    C.SetURL(Url);
    C.CloseQuietly();
    C.FollowOnClose_ = false;
    ++C.RequestSerial_;
    C.RequestKind_ = Kind;
    C.ResetResponse();
    C.PrepareTarget();
    ++C.ConnectionSerial_;
    C.LineHandler_ = &THttpCli::ProcessHeaderLine;
    C.State_ = hsAwaitingHeader;
  }

  // Data as one delivery of the socket: handed on in as many reads as the receive
  // buffer's room asks for, as the socket's receive loop does.
  static void Feed(THttpCli& C, std::string_view Data) {
    std::size_t Pos = 0;
    int Idle = 0;
    while (Pos < Data.size() && Idle < 2) {
      const std::size_t Before = Pos;
      C.ReceiveFrom([&](char* Buffer, std::int32_t Size) {
        const std::size_t N = std::min(static_cast<std::size_t>(Size), Data.size() - Pos);
        std::memcpy(Buffer, Data.data() + Pos, N);
        Pos += N;
        return static_cast<std::int32_t>(N);
      });
      Idle = Pos == Before ? Idle + 1 : 0;
    }
  }

  // The server closed the connection (Error 0), or it was reset (10054) or failed.
  static void PeerClosed(THttpCli& C, std::uint16_t Error = 0) {
    ++C.SessionClosedRuns_;
    C.SessionClosed(C.ConnSocket_.get(), Error);
  }

  static void StartRequest(THttpCli& C, THttpRequest Kind) { C.StartRequest(Kind); }
  static void RunRequest(THttpCli& C, THttpRequest Kind) { C.RunRequest(Kind); }

  static const std::string& RequestPath(const THttpCli& C) { return C.RequestPath_; }
  static const std::string& ConnectHost(const THttpCli& C) { return C.ConnectHost_; }
  static const std::string& ConnectPort(const THttpCli& C) { return C.ConnectPort_; }
  static const std::string& ServerHost(const THttpCli& C) { return C.ServerHost_; }
  static bool RelocationPending(const THttpCli& C) { return C.RelocationPending_; }
  static bool SendsAuthorization(const THttpCli& C) { return C.SendAuthorization_; }
  static std::int32_t ReceiveLength(const THttpCli& C) { return C.ReceiveLength_; }
  static TWSocket& Socket(THttpCli& C) { return *C.ConnSocket_; }
};
