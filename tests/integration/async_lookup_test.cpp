// The asynchronous host lookup.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "net/WSocket.h"
#include "platform/LookupPool.h"
#include "platform/MessageQueue.h"
#include "platform/PosixSocketLibrary.h"
#include "support/Pump.h"

using namespace platform;
namespace ws = platform::winsock;

namespace {

constexpr UINT kLookup = WM_USER + 2;

struct Reply {
  HANDLE handle;
  unsigned error;
};

class AsyncLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = AllocateHWnd([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == kLookup) replies_.push_back({w, SelectError(l)});
      return 0;
    });
  }
  void TearDown() override { DeallocateHWnd(window_); }

  HWND window_ = 0;
  std::vector<Reply> replies_;
  char buffer_[1025] = {};
};

TEST_F(AsyncLookupTest, LocalhostArrivesAsAHostEntryInTheBuffer) {
  HANDLE h = ws::WSAAsyncGetHostByName(window_, kLookup, "localhost", buffer_, sizeof buffer_);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(support::PumpUntil([&] { return !replies_.empty(); }));
  ASSERT_EQ(replies_.size(), 1u);
  EXPECT_EQ(replies_[0].handle, h);
  EXPECT_EQ(replies_[0].error, 0u);
  auto* entry = reinterpret_cast<hostent*>(buffer_);
  ASSERT_NE(entry->h_addr_list[0], nullptr);
  in_addr a;
  std::memcpy(&a, entry->h_addr_list[0], 4);
  EXPECT_EQ(std::string(inet_ntoa(a)), "127.0.0.1");
  EXPECT_EQ(entry->h_length, 4);
}

TEST_F(AsyncLookupTest, UnknownNameFailsWithHostNotFound) {
  HANDLE h =
      ws::WSAAsyncGetHostByName(window_, kLookup, "no-such-host.invalid", buffer_, sizeof buffer_);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(support::PumpUntil([&] { return !replies_.empty(); }));
  EXPECT_EQ(replies_[0].handle, h);
  EXPECT_EQ(replies_[0].error, static_cast<unsigned>(WSAHOST_NOT_FOUND));
}

TEST_F(AsyncLookupTest, CancelledLookupDeliversNothing) {
  int droppedBefore = PosixSocketLibrary::DroppedLookupReplies();
  HANDLE h = ws::WSAAsyncGetHostByName(window_, kLookup, "localhost", buffer_, sizeof buffer_);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(ws::WSACancelAsyncRequest(h), 0);
  EXPECT_EQ(ws::WSACancelAsyncRequest(h), SOCKET_ERROR) << "a lookup is cancelled only once";
  EXPECT_EQ(ws::WSAGetLastError(), WSAEINVAL);
  ASSERT_TRUE(support::PumpUntil(
      [&] { return PosixSocketLibrary::DroppedLookupReplies() > droppedBefore; }));
  EXPECT_TRUE(replies_.empty());
  EXPECT_EQ(buffer_[0], 0) << "the buffer of a cancelled lookup is never written";
}

TEST_F(AsyncLookupTest, LookupForAnUnknownWindowIsRefused) {
  EXPECT_EQ(ws::WSAAsyncGetHostByName(0, kLookup, "localhost", buffer_, sizeof buffer_), 0u);
  EXPECT_EQ(ws::WSAGetLastError(), WSAEINVAL);
}

struct ResolverGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
};

// A system resolver that hangs until released, then answers as the real one does.
class HangingResolver {
 public:
  HangingResolver() {
    {
      std::lock_guard lock(gate_.mutex);
      gate_.open = false;
    }
    previous_ = SetBlockingResolver(&Resolve);
  }
  ~HangingResolver() {
    Release();
    SetBlockingResolver(previous_);
  }
  void Release() {
    std::lock_guard lock(gate_.mutex);
    gate_.open = true;
    gate_.changed.notify_all();
  }
  bool WaitUntilInside(int count) {
    std::unique_lock lock(gate_.mutex);
    return gate_.changed.wait_for(lock, support::kGenerousDeadline,
                                  [&] { return gate_.inside >= count; });
  }
  bool WaitUntilAllLeft() {
    std::unique_lock lock(gate_.mutex);
    return gate_.changed.wait_for(lock, support::kGenerousDeadline,
                                  [&] { return gate_.inside == 0; });
  }

 private:
  static int Resolve(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    {
      std::unique_lock lock(gate_.mutex);
      ++gate_.inside;
      gate_.changed.notify_all();
      gate_.changed.wait(lock, [] { return gate_.open; });
    }
    const int rc = ::getaddrinfo(node, service, hints, res);
    std::lock_guard lock(gate_.mutex);
    --gate_.inside;
    gate_.changed.notify_all();
    return rc;
  }
  static inline ResolverGate gate_;
  BlockingResolver previous_;
};

int ThreadsOfThisProcess() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

TEST_F(AsyncLookupTest, AbortsAgainstAHangingResolverStayWithinThePoolAndLaterLookupsComplete) {
  HangingResolver resolver;
  const int threadsBefore = ThreadsOfThisProcess();
  const int droppedBefore = PosixSocketLibrary::DroppedLookupReplies();
  std::vector<std::unique_ptr<char[]>> buffers;
  auto start = [&] {
    buffers.push_back(std::make_unique<char[]>(1025));
    buffers.back()[0] = 0;
    return ws::WSAAsyncGetHostByName(window_, kLookup, "localhost", buffers.back().get(), 1025);
  };
  // Fill every pool thread with a hanging lookup, then abort many more while they hang.
  std::vector<HANDLE> hanging;
  for (int i = 0; i < kLookupThreads; ++i) {
    hanging.push_back(start());
    ASSERT_NE(hanging.back(), 0u);
  }
  ASSERT_TRUE(resolver.WaitUntilInside(kLookupThreads));
  for (HANDLE h : hanging) ASSERT_EQ(ws::WSACancelAsyncRequest(h), 0);
  for (int i = 0; i < 200; ++i) {
    HANDLE h = start();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(ws::WSACancelAsyncRequest(h), 0);
  }
  EXPECT_LE(ThreadsOfThisProcess(), threadsBefore + kLookupThreads);
  EXPECT_LE(LookupThreadCount(), kLookupThreads);
  EXPECT_EQ(PosixSocketLibrary::DroppedLookupReplies(), droppedBefore + 200)
      << "lookups aborted before a thread took them never reach the resolver";

  const HANDLE later = start();
  ASSERT_NE(later, 0u);
  resolver.Release();
  ASSERT_TRUE(support::PumpUntil([&] { return !replies_.empty(); }));
  ASSERT_EQ(replies_.size(), 1u) << "only the lookup that was not aborted answers";
  EXPECT_EQ(replies_[0].handle, later);
  EXPECT_EQ(replies_[0].error, 0u);
  ASSERT_TRUE(resolver.WaitUntilAllLeft());
  support::PumpPending();
  EXPECT_EQ(replies_.size(), 1u);
  for (std::size_t i = 0; i + 1 < buffers.size(); ++i)
    EXPECT_EQ(buffers[i][0], 0) << "an aborted lookup's buffer is never written";
}

TEST_F(AsyncLookupTest, ASocketDestroyedDuringAHangingLookupIsNeverReached) {
  HangingResolver resolver;
  int done = 0;
  {
    TWSocket socket;
    socket.OnDnsLookupDone = [&](TCustomWSocket*, std::uint16_t) { ++done; };
    socket.DnsLookup("localhost");
    ASSERT_TRUE(resolver.WaitUntilInside(1));
  }
  resolver.Release();
  ASSERT_TRUE(resolver.WaitUntilAllLeft());
  support::PumpPending();
  EXPECT_EQ(done, 0);
}

using AsyncLookupDeathTest = AsyncLookupTest;

TEST_F(AsyncLookupDeathTest, TheProgramEndsWhileALookupHangs) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetBlockingResolver([](const char*, const char*, const addrinfo*, addrinfo**) -> int {
          std::mutex m;
          std::condition_variable never;
          std::unique_lock lock(m);
          never.wait(lock, [] { return false; });
          return 0;
        });
        char buffer[1025];
        ws::WSAAsyncGetHostByName(window_, kLookup, "localhost", buffer, sizeof buffer);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SocketLibraryLifecycle, StartsOnFirstCallAndCleansUpOnUnload) {
  UnloadSocketLibrary();
  EXPECT_FALSE(SocketLibraryLoaded());
  int startups = PosixSocketLibrary::StartupCount();
  EXPECT_EQ(ws::htons(80), htons(80));
  EXPECT_TRUE(SocketLibraryLoaded());
  EXPECT_EQ(PosixSocketLibrary::StartupCount(), startups + 1);
  ws::ntohs(80);
  EXPECT_EQ(PosixSocketLibrary::StartupCount(), startups + 1) << "started once";
  UnloadSocketLibrary();
  EXPECT_FALSE(SocketLibraryLoaded());
  EXPECT_EQ(PosixSocketLibrary::StartupCount(), startups);
  UnloadSocketLibrary();  // a second unload does nothing
  EXPECT_EQ(PosixSocketLibrary::StartupCount(), startups);
}

}  // namespace
