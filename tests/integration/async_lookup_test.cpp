// The asynchronous host lookup.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <vector>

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
