// A long run in one process: 1000 transfers against nginx (plain and TLS), some through
// squid and dante, half on one shared client and half on a client of their own, and a fifth
// aborted at a random moment. The choices follow a fixed seed, printed with the run;
// BRINDLE_SOAK_SEED gives another.
// Afterwards the process holds as many descriptors as after the first 100 transfers, its
// resident memory is that of then within a small tolerance, and every transfer that
// completed holds exactly the file's bytes.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "http/HttpProt.h"
#include "platform/MemoryStream.h"
#include "support/PeerTempDir.h"
#include "support/Peers.h"
#include "support/ProcessUsage.h"
#include "support/TestPki.h"

namespace {

using support::OpenDescriptors;
using support::ResidentKiB;

constexpr int kTransfers = 1000;
constexpr int kBaselineAfter = 100;
// Resident memory may differ this much between the 100th and the 1000th transfer. The
// allocator keeps freed blocks of earlier transfers (the bodies vary in size, up to 64 KiB)
// and OpenSSL its per-thread state; a leak of even 3 KiB per transfer would exceed it.
constexpr std::int64_t kRssToleranceKiB = 2 * 1024;

std::string RandomBytes(std::mt19937_64& Random, std::size_t Size) {
  std::string S(Size, '\0');
  for (std::size_t I = 0; I < S.size(); I += sizeof(std::uint64_t)) {
    const std::uint64_t V = Random();
    std::memcpy(&S[I], &V, std::min(sizeof V, S.size() - I));
  }
  return S;
}

enum class Route { Direct, Tls, Squid, SquidTls, Dante, DanteTls };
constexpr Route kRoutes[] = {Route::Direct,   Route::Tls,   Route::Squid,
                             Route::SquidTls, Route::Dante, Route::DanteTls};

TEST(SoakPeersTest, AThousandTransfersLeaveDescriptorsAndMemoryAsAfterTheFirstHundred) {
  for (const std::string& Missing :
       {NginxPeer::Missing(), SquidPeer::Missing(), DantePeer::Missing()}) {
    if (!Missing.empty()) GTEST_SKIP() << Missing;
  }
  std::uint64_t Seed = 20261216;
  if (const char* Set = std::getenv("BRINDLE_SOAK_SEED")) Seed = std::strtoull(Set, nullptr, 10);
  std::cout << "soak seed: " << Seed << "\n";
  RecordProperty("seed", std::to_string(Seed));
  std::mt19937_64 Random(Seed);

  PeerTempDir Scratch{"brindle-soak"};
  support::TestPki Pki{Scratch.Path().string()};
  const support::TestCertificate Cert = Pki.Issue("server");
  NginxPeer Web;
  NginxPeer TlsWeb(PeerOptions{.tlsChain = Cert.ChainFile, .tlsKey = Cert.KeyFile});
  SquidPeer Squid;
  DantePeer Dante;

  // Small files of varied sizes, the same on both servers.
  std::vector<std::string> Files;
  for (int I = 0; I < 16; ++I) {
    Files.push_back(RandomBytes(Random, 1 + Random() % (64 * 1024)));
    Web.AddFile("f" + std::to_string(I), Files.back());
    TlsWeb.AddFile("f" + std::to_string(I), Files.back());
  }

  THttpCli Shared;
  int Completed = 0, Aborted = 0, Failed = 0;
  int FdsAtBaseline = 0;
  std::int64_t RssAtBaseline = 0;
  std::vector<std::string> Problems;
  for (int N = 0; N < kTransfers; ++N) {
    if (N == kBaselineAfter) {
      FdsAtBaseline = OpenDescriptors();
      RssAtBaseline = ResidentKiB();
    }
    const std::size_t FileIndex = Random() % Files.size();
    const std::string& Expected = Files[FileIndex];
    const Route Via = kRoutes[Random() % std::size(kRoutes)];
    const bool OwnClient = Random() % 2 == 0;
    // A fifth are aborted: after a random count of events (state changes and data blocks).
    const bool Abort = Random() % 5 == 0;
    const int AbortAfter = 1 + static_cast<int>(Random() % 12);

    std::optional<THttpCli> Own;
    THttpCli& Client = OwnClient ? Own.emplace() : Shared;
    platform::TMemoryStream Stored;
    int Events = 0;
    bool AbortCalled = false;
    std::uint16_t Error = 0xFFFF;
    auto Tick = [&](THttpCli* C) {
      if (Abort && !AbortCalled && ++Events >= AbortAfter) {
        AbortCalled = true;
        C->Abort();
      }
    };
    Client.SetResponseStream(&Stored);
    Client.OnStateChange = [&](THttpCli* C) { Tick(C); };
    Client.OnDocData = [&](THttpCli* C, const void*, std::int32_t) { Tick(C); };
    Client.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t E) { Error = E; };
    Client.SetIdleTimeout(20);
    Client.SetTlsCaFile(Pki.CaFile());
    const bool Tls = Via == Route::Tls || Via == Route::SquidTls || Via == Route::DanteTls;
    Client.SetURL((Tls ? TlsWeb : Web).Url("/f" + std::to_string(FileIndex)));
    Client.SetProxy(Via == Route::Squid || Via == Route::SquidTls ? PeerServer::kHost : "");
    Client.SetProxyPort(std::to_string(Squid.Port()));
    const bool Socks = Via == Route::Dante || Via == Route::DanteTls;
    Client.SetSocksServer(Socks ? PeerServer::kHost : "");
    Client.SetSocksPort(Socks ? std::to_string(Dante.Port()) : "");
    Client.SetSocksLevel("5");
    try {
      Client.Get();
    } catch (const EHttpException&) {
    }
    if (AbortCalled) {
      ++Aborted;
      if (Error != 3 && Error != 0)
        Problems.push_back("transfer " + std::to_string(N) + ": aborted with " +
                           std::to_string(Error));
      continue;
    }
    const std::string Got(Stored.Data(), static_cast<std::size_t>(Stored.Size()));
    if (Error == 0 && Client.StatusCode() == 200 && Got == Expected) {
      ++Completed;
    } else {
      ++Failed;
      Problems.push_back("transfer " + std::to_string(N) + " (route " +
                         std::to_string(static_cast<int>(Via)) + "): error " +
                         std::to_string(Error) + ", status " + std::to_string(Client.StatusCode()) +
                         " " + Client.ReasonPhrase() + ", " + std::to_string(Got.size()) + " of " +
                         std::to_string(Expected.size()) + " bytes");
    }
  }
  std::cout << "completed " << Completed << ", aborted " << Aborted << ", failed " << Failed
            << "; descriptors " << FdsAtBaseline << " -> " << OpenDescriptors() << ", RSS "
            << RssAtBaseline << " KiB -> " << ResidentKiB() << " KiB\n";
  EXPECT_EQ(Failed, 0);
  for (const std::string& P : Problems) ADD_FAILURE() << P;
  EXPECT_GT(Aborted, kTransfers / 10);
  EXPECT_EQ(OpenDescriptors(), FdsAtBaseline);
  EXPECT_LE(ResidentKiB() - RssAtBaseline, kRssToleranceKiB);
}

}  // namespace
