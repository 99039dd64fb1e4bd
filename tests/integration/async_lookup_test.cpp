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

// Drives the asynchronous host lookup as a window program would: a test starts a lookup that names
// its window and kLookup, pumps the message queue, and the window procedure stores the answer in
// Replies_, where handle and error are checked. Several tests swap the blocking resolver for one
// that waits, so that a cancel, a destroyed socket or the end of the process meets a lookup still
// running. The last test follows the loading and unloading of the socket library itself.
constexpr UINT kLookup = WM_USER + 2;

// wParam brings back the handle that the starting call returned, and SelectError takes the error
// out of lParam; 0 means the lookup succeeded.
struct Reply {
  HANDLE handle;
  unsigned error;
};

class AsyncLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The procedure captures the fixture, so TearDown has to destroy the window before Replies_
    // goes away.
    Window_ = AllocateHWnd([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == kLookup) Replies_.push_back({w, SelectError(l)});
      return 0;
    });
  }
  void TearDown() override { DeallocateHWnd(Window_); }

  HWND Window_ = 0;
  std::vector<Reply> Replies_;
  // Starts out zeroed, which lets a test tell from the first byte whether a lookup wrote to it.
  char Buffer_[1025] = {};
};

TEST_F(AsyncLookupTest, LocalhostArrivesAsAHostEntryInTheBuffer) {
  HANDLE h = ws::WSAAsyncGetHostByName(Window_, kLookup, "localhost", Buffer_, sizeof Buffer_);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(support::PumpUntil([&] { return !Replies_.empty(); }));
  ASSERT_EQ(Replies_.size(), 1u);
  EXPECT_EQ(Replies_[0].handle, h);
  EXPECT_EQ(Replies_[0].error, 0u);
  auto* entry = reinterpret_cast<hostent*>(Buffer_);
  ASSERT_NE(entry->h_addr_list[0], nullptr);
  in_addr a;
  // The address list holds plain bytes in network order, so the four bytes are copied rather than
  // read through a cast pointer.
  std::memcpy(&a, entry->h_addr_list[0], 4);
  EXPECT_EQ(std::string(inet_ntoa(a)), "127.0.0.1");
  EXPECT_EQ(entry->h_length, 4);
}

TEST_F(AsyncLookupTest, UnknownNameFailsWithHostNotFound) {
  // The .invalid domain is reserved and never delegated, so the name cannot come to exist.
  HANDLE h =
      ws::WSAAsyncGetHostByName(Window_, kLookup, "no-such-host.invalid", Buffer_, sizeof Buffer_);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(support::PumpUntil([&] { return !Replies_.empty(); }));
  EXPECT_EQ(Replies_[0].handle, h);
  EXPECT_EQ(Replies_[0].error, static_cast<unsigned>(WSAHOST_NOT_FOUND));
}

TEST_F(AsyncLookupTest, CancelledLookupDeliversNothing) {
  // The counter belongs to the whole process and earlier tests may have raised it, so only the
  // difference counts.
  int droppedBefore = TPosixSocketLibrary::DroppedLookupReplies();
  HANDLE h = ws::WSAAsyncGetHostByName(Window_, kLookup, "localhost", Buffer_, sizeof Buffer_);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(ws::WSACancelAsyncRequest(h), 0);
  EXPECT_EQ(ws::WSACancelAsyncRequest(h), SOCKET_ERROR) << "a lookup is cancelled only once";
  EXPECT_EQ(ws::WSAGetLastError(), WSAEINVAL);
  // A cancelled lookup sends no message, so the dropped count is the sign that it has ended.
  // Without this wait the two checks below could pass merely because the lookup was not finished
  // yet.
  ASSERT_TRUE(support::PumpUntil(
      [&] { return TPosixSocketLibrary::DroppedLookupReplies() > droppedBefore; }));
  EXPECT_TRUE(Replies_.empty());
  EXPECT_EQ(Buffer_[0], 0) << "the buffer of a cancelled lookup is never written";
}

TEST_F(AsyncLookupTest, LookupForAnUnknownWindowIsRefused) {
  EXPECT_EQ(ws::WSAAsyncGetHostByName(0, kLookup, "localhost", Buffer_, sizeof Buffer_), 0u);
  EXPECT_EQ(ws::WSAGetLastError(), WSAEINVAL);
}

// Shared by the test and the threads that run Resolve. The mutex guards both values; inside counts
// the calls that have entered Resolve and not yet finished, and changed is signalled when it moves
// or the gate opens.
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
      // The gate is static and the destructor of an earlier HangingResolver left it open, so it
      // must be shut before Resolve is installed; otherwise the first lookups would run straight
      // through.
      std::lock_guard lock(Gate_.mutex);
      Gate_.open = false;
    }
    Previous_ = SetBlockingResolver(&Resolve);
  }
  ~HangingResolver() {
    // Threads still waiting in Resolve are let go first, or they would stay stuck after the test.
    // They may finish after this object is gone, because they use only static state.
    Release();
    SetBlockingResolver(Previous_);
  }
  void Release() {
    std::lock_guard lock(Gate_.mutex);
    Gate_.open = true;
    Gate_.changed.notify_all();
  }
  bool WaitUntilInside(int count) {
    std::unique_lock lock(Gate_.mutex);
    // Gives up with false at the deadline, so a lookup that never arrives fails the test instead
    // of hanging it.
    return Gate_.changed.wait_for(lock, support::kGenerousDeadline,
                                  [&] { return Gate_.inside >= count; });
  }
  bool WaitUntilAllLeft() {
    std::unique_lock lock(Gate_.mutex);
    return Gate_.changed.wait_for(lock, support::kGenerousDeadline,
                                  [&] { return Gate_.inside == 0; });
  }

 private:
  static int Resolve(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    {
      std::unique_lock lock(Gate_.mutex);
      ++Gate_.inside;
      Gate_.changed.notify_all();
      // Waiting gives up the mutex, so many calls can hang here together while the test reads
      // inside.
      Gate_.changed.wait(lock, [] { return Gate_.open; });
    }
    // Runs without the mutex, so a slow system lookup holds up neither the other calls nor the
    // test.
    const int rc = ::getaddrinfo(node, service, hints, res);
    std::lock_guard lock(Gate_.mutex);
    --Gate_.inside;
    Gate_.changed.notify_all();
    return rc;
  }
  static inline ResolverGate Gate_;
  BlockingResolver Previous_;
};

int ThreadsOfThisProcess() {
  int count = 0;
  // Linux lists one directory entry here for each thread of the process.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

TEST_F(AsyncLookupTest, AbortsAgainstAHangingResolverStayWithinThePoolAndLaterLookupsComplete) {
  HangingResolver resolver;
  const int threadsBefore = ThreadsOfThisProcess();
  const int droppedBefore = TPosixSocketLibrary::DroppedLookupReplies();
  std::vector<std::unique_ptr<char[]>> buffers;
  auto start = [&] {
    // Every lookup gets its own buffer. The vector may move its pointers as it grows, but the
    // buffers stay where the lookups expect them.
    buffers.push_back(std::make_unique<char[]>(1025));
    buffers.back()[0] = 0;
    return ws::WSAAsyncGetHostByName(Window_, kLookup, "localhost", buffers.back().get(), 1025);
  };
  // Fill every pool thread with a hanging lookup, then abort many more while they hang.
  std::vector<HANDLE> hanging;
  for (int i = 0; i < kLookupThreads; ++i) {
    hanging.push_back(start());
    ASSERT_NE(hanging.back(), 0u);
  }
  // Cancelling sooner could catch a lookup still in the queue, which would be counted as dropped
  // at once and spoil the exact figure of 200 below.
  ASSERT_TRUE(resolver.WaitUntilInside(kLookupThreads));
  for (HANDLE h : hanging) ASSERT_EQ(ws::WSACancelAsyncRequest(h), 0);
  for (int i = 0; i < 200; ++i) {
    HANDLE h = start();
    ASSERT_NE(h, 0u);
    ASSERT_EQ(ws::WSACancelAsyncRequest(h), 0);
  }
  EXPECT_LE(ThreadsOfThisProcess(), threadsBefore + kLookupThreads);
  EXPECT_LE(LookupThreadCount(), kLookupThreads);
  // The first lookups are cancelled too, but they are still inside the resolver and not counted
  // yet; just the 200 queued ones are.
  EXPECT_EQ(TPosixSocketLibrary::DroppedLookupReplies(), droppedBefore + 200)
      << "lookups aborted before a thread took them never reach the resolver";

  // No thread is free at this point, so this lookup can be answered only after Release.
  const HANDLE later = start();
  ASSERT_NE(later, 0u);
  resolver.Release();
  ASSERT_TRUE(support::PumpUntil([&] { return !Replies_.empty(); }));
  ASSERT_EQ(Replies_.size(), 1u) << "only the lookup that was not aborted answers";
  EXPECT_EQ(Replies_[0].handle, later);
  EXPECT_EQ(Replies_[0].error, 0u);
  ASSERT_TRUE(resolver.WaitUntilAllLeft());
  support::PumpPending();
  EXPECT_EQ(Replies_.size(), 1u);
  // Stops one short of the end: the last buffer belongs to the lookup that was answered.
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
    // The socket must go out of scope while its lookup is inside the resolver, not while it is
    // still queued.
    ASSERT_TRUE(resolver.WaitUntilInside(1));
  }
  resolver.Release();
  ASSERT_TRUE(resolver.WaitUntilAllLeft());
  support::PumpPending();
  EXPECT_EQ(done, 0);
}

using AsyncLookupDeathTest = AsyncLookupTest;

TEST_F(AsyncLookupDeathTest, TheProgramEndsWhileALookupHangs) {
  // In this style the child runs the test program afresh instead of continuing a fork of a process
  // that already has pool threads.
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
        ws::WSAAsyncGetHostByName(Window_, kLookup, "localhost", buffer, sizeof buffer);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SocketLibraryLifecycle, StartsOnFirstCallAndCleansUpOnUnload) {
  // Earlier tests may have loaded the library, so the test first brings it to a known state.
  UnloadSocketLibrary();
  EXPECT_FALSE(SocketLibraryLoaded());
  int startups = TPosixSocketLibrary::StartupCount();
  // Any call loads the library, even a plain byte swap; on a little-endian machine 80 (0x0050)
  // becomes 20480 (0x5000).
  EXPECT_EQ(ws::htons(80), htons(80));
  EXPECT_TRUE(SocketLibraryLoaded());
  EXPECT_EQ(TPosixSocketLibrary::StartupCount(), startups + 1);
  ws::ntohs(80);
  EXPECT_EQ(TPosixSocketLibrary::StartupCount(), startups + 1) << "started once";
  UnloadSocketLibrary();
  EXPECT_FALSE(SocketLibraryLoaded());
  // The count falls again with the unload, so it is a balance of startups and cleanups, not a
  // running total.
  EXPECT_EQ(TPosixSocketLibrary::StartupCount(), startups);
  UnloadSocketLibrary();  // a second unload does nothing
  EXPECT_EQ(TPosixSocketLibrary::StartupCount(), startups);
}

}  // namespace
