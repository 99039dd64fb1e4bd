// Network-event notification against real loopback sockets.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/PosixSocketLibrary.h"
#include "platform/SocketTable.h"
#include "support/Loopback.h"
#include "support/ProcessUsage.h"
#include "support/Pump.h"

using namespace platform;
namespace ws = platform::winsock;

namespace {

using support::OpenDescriptors;

constexpr UINT kSelect = WM_USER + 1;

struct Event {
  SOCKET s;
  unsigned event;
  unsigned error;
  bool operator==(const Event&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Event& e) {
  return o << "{s=" << e.s << " ev=" << e.event << " err=" << e.error << "}";
}

class AsyncSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = AllocateHWnd([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == kSelect) events_.push_back({w, SelectEvent(l), SelectError(l)});
      return 0;
    });
  }
  void TearDown() override {
    if (s_ != INVALID_SOCKET) ws::closesocket(s_);
    DeallocateHWnd(window_);
  }

  SOCKET Open() {
    s_ = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s_, INVALID_SOCKET);
    EXPECT_EQ(ws::WSAAsyncSelect(s_, window_, kSelect, 59), 0);
    return s_;
  }
  void ConnectTo(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ws::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0) {
      EXPECT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);
    }
  }

  // A connection to a listener of the fixture, its connect and write notifications taken.
  support::LoopbackPeer Connected() {
    Open();
    ConnectTo(listener_.Port());
    support::LoopbackPeer peer = listener_.Accept();
    if (!PumpUntilEvents(2)) return {};
    return peer;
  }
  bool PumpUntilEvents(std::size_t n) {
    return support::PumpUntil([&] { return events_.size() >= n; });
  }
  // Nothing more is pending: the queue is empty and its descriptor quiet.
  void ExpectQuiet() {
    MSG m;
    while (PeekMessage(m)) DispatchMessage(m);
    pollfd p{MessageQueueFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the queue's descriptor must not stay readable";
  }
  std::string ReceiveAll() {
    std::string got;
    char buf[4096];
    int n;
    while ((n = ws::recv(s_, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
  }

  support::LoopbackListener listener_;
  HWND window_ = 0;
  SOCKET s_ = INVALID_SOCKET;
  std::vector<Event> events_;
};

TEST_F(AsyncSelectTest, ConnectGivesConnectThenWrite) {
  support::LoopbackListener l;
  Open();
  ConnectTo(l.Port());
  ASSERT_TRUE(PumpUntilEvents(2));
  EXPECT_EQ(events_, (std::vector<Event>{{s_, FD_CONNECT, 0}, {s_, FD_WRITE, 0}}));
  ExpectQuiet();
}

TEST_F(AsyncSelectTest, RefusedConnectGivesOneConnectWithItsError) {
  support::RefusingPort refusing;
  Open();
  ConnectTo(refusing.Port());
  ASSERT_TRUE(PumpUntilEvents(1));
  ExpectQuiet();
  EXPECT_EQ(events_, (std::vector<Event>{{s_, FD_CONNECT, WSAECONNREFUSED}}));
}

TEST_F(AsyncSelectTest, PiecesOfDataGiveOneReadUntilAReceive) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  for (const char* piece : {"ab", "cd", "ef"}) {
    ASSERT_TRUE(peer.Write(piece));
    ASSERT_TRUE(PumpUntilEvents(3));
  }
  ExpectQuiet();
  ASSERT_EQ(events_.size(), 3u);
  EXPECT_EQ(events_[2], (Event{s_, FD_READ, 0}));

  // A receive that leaves data behind earns a new read notification.
  char two[2];
  ASSERT_EQ(ws::recv(s_, two, 2, 0), 2);
  ASSERT_TRUE(PumpUntilEvents(4));
  EXPECT_EQ(events_[3], (Event{s_, FD_READ, 0}));
  EXPECT_EQ(std::string(two, 2) + ReceiveAll(), "abcdef");
  ExpectQuiet();
  EXPECT_EQ(events_.size(), 4u);

  // Data that arrives after the socket was drained is announced again.
  ASSERT_TRUE(peer.Write("g"));
  ASSERT_TRUE(PumpUntilEvents(5));
  EXPECT_EQ(events_[4], (Event{s_, FD_READ, 0}));
}

TEST_F(AsyncSelectTest, OrderlyCloseComesOnceAfterTheData) {
  support::LoopbackListener l;
  Open();
  ConnectTo(l.Port());
  {
    support::LoopbackPeer peer = l.Accept();
    ASSERT_TRUE(peer.Write("bye"));
    peer.Close();
  }
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(events_[2], (Event{s_, FD_READ, 0}));
  EXPECT_EQ(ReceiveAll(), "bye");
  ASSERT_TRUE(PumpUntilEvents(4));
  EXPECT_EQ(events_[3], (Event{s_, FD_CLOSE, 0}));
  char c;
  EXPECT_EQ(ws::recv(s_, &c, 1, 0), 0);
  ExpectQuiet();
  EXPECT_EQ(events_.size(), 4u);
}

TEST_F(AsyncSelectTest, ResetGivesCloseWithResetError) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  peer.Reset();
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(events_[2], (Event{s_, FD_CLOSE, WSAECONNRESET}));
  ExpectQuiet();
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(AsyncSelectTest, WouldBlockSendIsFollowedByWrite) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  std::string chunk(65536, 'x');
  long sent = 0;
  for (;;) {
    int n = ws::send(s_, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (n < 0) {
      ASSERT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);
      break;
    }
    sent += n;
  }
  ExpectQuiet();
  ASSERT_EQ(events_.size(), 2u) << "no write notification before the peer reads";
  ASSERT_EQ(peer.Read(static_cast<std::size_t>(sent)).size(), static_cast<std::size_t>(sent));
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(events_[2], (Event{s_, FD_WRITE, 0}));
}

TEST_F(AsyncSelectTest, ShortSendIsFollowedByWrite) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  // One send far larger than the socket's buffer is taken only in part.
  std::string big(8 << 20, 'y');
  int n = ws::send(s_, big.data(), static_cast<int>(big.size()), 0);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int>(big.size()));
  ExpectQuiet();
  ASSERT_EQ(events_.size(), 2u);
  ASSERT_EQ(peer.Read(static_cast<std::size_t>(n)).size(), static_cast<std::size_t>(n));
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(events_[2], (Event{s_, FD_WRITE, 0}));
}

TEST_F(AsyncSelectTest, SendAfterPeerResetFailsWithoutKillingTheProcess) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  peer.Reset();
  ASSERT_TRUE(PumpUntilEvents(3));
  int rc = 0;
  for (int i = 0; i < 4 && rc >= 0; ++i) rc = ws::send(s_, "data", 4, 0);
  EXPECT_EQ(rc, SOCKET_ERROR);
  int err = ws::WSAGetLastError();
  EXPECT_TRUE(err == WSAECONNRESET || err == WSAECONNABORTED) << err;
}

TEST_F(AsyncSelectTest, NotificationsOfAClosedSocketNameItsOldHandle) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  ASSERT_TRUE(peer.Write("x"));
  ASSERT_TRUE(PumpUntilEvents(3));
  SOCKET old = s_;
  ASSERT_EQ(ws::closesocket(s_), 0);
  EXPECT_EQ(ws::closesocket(s_), SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
  Open();
  EXPECT_NE(s_, old) << "a new socket never takes a closed socket's handle";
  EXPECT_EQ(events_[2].s, old);
}

// A window that posts itself a message on every dispatch keeps the queue from ever running
// empty; the socket's readiness must still become a notification.
TEST_F(AsyncSelectTest, ReadinessBecomesANotificationWhileTheQueueNeverRunsEmpty) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  constexpr UINT kAgain = WM_USER + 2;
  HWND busy = AllocateHWnd([](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == kAgain) PostMessage(h, kAgain, 0, 0);
    return 0;
  });
  ASSERT_TRUE(PostMessage(busy, kAgain, 0, 0));
  ASSERT_TRUE(peer.Write("x"));
  // The byte is in the socket before the count of dispatches starts.
  pollfd arrived{detail::SocketTable::Instance().Fd(s_), POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 10000), 1);

  const std::size_t before = events_.size();
  constexpr int kBound = 64;
  int dispatched = 0;
  MSG m;
  while (events_.size() == before && dispatched < kBound && PeekMessage(m)) {
    DispatchMessage(m);
    ++dispatched;
  }
  DeallocateHWnd(busy);
  ASSERT_EQ(events_.size(), before + 1) << "no notification within " << kBound << " dispatches";
  EXPECT_EQ(events_.back(), (Event{s_, FD_READ, 0}));
}

TEST_F(AsyncSelectTest, ConnectionsLeaveNoDescriptorBehind) {
  support::LoopbackListener l;
  support::RefusingPort refusing;
  // Warm-up: the queue's own descriptors exist before counting starts.
  Open();
  ws::closesocket(s_);
  s_ = INVALID_SOCKET;
  int before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    events_.clear();
    Open();
    ConnectTo(i % 2 ? refusing.Port() : l.Port());
    ASSERT_TRUE(PumpUntilEvents(1));
    if (i % 2 == 0) l.Accept();
    ASSERT_EQ(ws::closesocket(s_), 0);
    s_ = INVALID_SOCKET;
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(PosixSocketLibrary::OpenSocketCount(), 0);
}
}  // namespace
