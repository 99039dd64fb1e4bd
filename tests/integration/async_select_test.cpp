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

// Checks the socket notifications that arrive as window messages, using real loopback connections.
// The window procedure appends an Event for each kSelect message, and since that happens only
// while the test dispatches messages, Events_ stands still between pumps. Tests pump until the
// list has reached a length and then compare entries by position: after Connected() the connect
// and write events fill places 0 and 1, so the first event a test causes itself is Events_[2].
// ExpectQuiet then shows that nothing further was waiting.
constexpr UINT kSelect = WM_USER + 1;

struct Event {
  SOCKET s;
  unsigned event;
  unsigned error;
  // Lets a test compare a whole list at once, so a wrong order or an extra event fails as well.
  bool operator==(const Event&) const = default;
};

// GoogleTest prints events through this when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Event& e) {
  return o << "{s=" << e.s << " ev=" << e.event << " err=" << e.error << "}";
}

class AsyncSelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Window_ = AllocateHWnd([this](HWND, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      // wParam is the socket's handle; lParam packs the event together with its error.
      if (m == kSelect) Events_.push_back({w, SelectEvent(l), SelectError(l)});
      return 0;
    });
  }
  void TearDown() override {
    // The socket goes first, so that it has no chance to notify a window that no longer exists.
    if (S_ != INVALID_SOCKET) ws::closesocket(S_);
    DeallocateHWnd(Window_);
  }

  SOCKET Open() {
    // Replaces S_ without closing what it held. A test that opens a second socket must close the
    // first itself, as TearDown closes just the last one.
    S_ = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(S_, INVALID_SOCKET);
    EXPECT_EQ(ws::WSAAsyncSelect(S_, Window_, kSelect, 59), 0);
    return S_;
  }
  void ConnectTo(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ws::connect(S_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The socket does not block, so the usual result is WSAEWOULDBLOCK and the outcome follows as
    // FD_CONNECT. A connect that succeeds at once is accepted too.
    if (rc != 0) {
      EXPECT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);
    }
  }

  // A connection to a listener of the fixture, its connect and write notifications taken.
  support::LoopbackPeer Connected() {
    Open();
    ConnectTo(Listener_.Port());
    support::LoopbackPeer peer = Listener_.Accept();
    // On a timeout the caller gets an empty peer, which is why each test checks Valid() first.
    if (!PumpUntilEvents(2)) return {};
    return peer;
  }
  bool PumpUntilEvents(std::size_t n) {
    // Satisfied by n events or more; a test that cares about extra ones must check the size
    // afterwards.
    return support::PumpUntil([&] { return Events_.size() >= n; });
  }
  // Nothing more is pending: the queue is empty and its descriptor quiet.
  void ExpectQuiet() {
    MSG m;
    while (PeekMessage(m)) DispatchMessage(m);
    pollfd p{MessageQueueFd(), POLLIN, 0};
    // Polls without waiting. A descriptor left readable over an empty queue would make a loop that
    // sleeps on it spin.
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the queue's descriptor must not stay readable";
  }
  std::string ReceiveAll() {
    std::string got;
    char buf[4096];
    int n;
    while ((n = ws::recv(S_, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
    // The loop ends at 0 (peer closed) as well as on an error such as would-block, so this is what
    // has arrived so far, not necessarily all the peer will send.
    return got;
  }

  support::LoopbackListener Listener_;
  HWND Window_ = 0;
  SOCKET S_ = INVALID_SOCKET;
  std::vector<Event> Events_;
};

TEST_F(AsyncSelectTest, ConnectGivesConnectThenWrite) {
  support::LoopbackListener l;
  Open();
  // The listener never accepts here: the kernel completes the connection from the backlog, which
  // is enough for both events.
  ConnectTo(l.Port());
  ASSERT_TRUE(PumpUntilEvents(2));
  EXPECT_EQ(Events_, (std::vector<Event>{{S_, FD_CONNECT, 0}, {S_, FD_WRITE, 0}}));
  ExpectQuiet();
}

TEST_F(AsyncSelectTest, RefusedConnectGivesOneConnectWithItsError) {
  support::RefusingPort refusing;
  Open();
  ConnectTo(refusing.Port());
  ASSERT_TRUE(PumpUntilEvents(1));
  // Comes before the comparison, so a stray write event after the failed connect would be in the
  // list and fail it.
  ExpectQuiet();
  EXPECT_EQ(Events_, (std::vector<Event>{{S_, FD_CONNECT, WSAECONNREFUSED}}));
}

TEST_F(AsyncSelectTest, PiecesOfDataGiveOneReadUntilAReceive) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  for (const char* piece : {"ab", "cd", "ef"}) {
    ASSERT_TRUE(peer.Write(piece));
    // Already true for the second and third piece, since nothing is received in between;
    // ExpectQuiet below would bring out a surplus read event.
    ASSERT_TRUE(PumpUntilEvents(3));
  }
  ExpectQuiet();
  ASSERT_EQ(Events_.size(), 3u);
  EXPECT_EQ(Events_[2], (Event{S_, FD_READ, 0}));

  // A receive that leaves data behind earns a new read notification.
  char two[2];
  ASSERT_EQ(ws::recv(S_, two, 2, 0), 2);
  ASSERT_TRUE(PumpUntilEvents(4));
  EXPECT_EQ(Events_[3], (Event{S_, FD_READ, 0}));
  // Two bytes were taken above and the remaining "cdef" comes here. Draining the socket earns no
  // event, so the count stays at 4.
  EXPECT_EQ(std::string(two, 2) + ReceiveAll(), "abcdef");
  ExpectQuiet();
  EXPECT_EQ(Events_.size(), 4u);

  // Data that arrives after the socket was drained is announced again.
  ASSERT_TRUE(peer.Write("g"));
  ASSERT_TRUE(PumpUntilEvents(5));
  EXPECT_EQ(Events_[4], (Event{S_, FD_READ, 0}));
}

TEST_F(AsyncSelectTest, OrderlyCloseComesOnceAfterTheData) {
  support::LoopbackListener l;
  Open();
  ConnectTo(l.Port());
  {
    // The peer writes and closes before the client has pumped anything, so data and close wait
    // together and the order of the events is put to the test.
    support::LoopbackPeer peer = l.Accept();
    ASSERT_TRUE(peer.Write("bye"));
    peer.Close();
  }
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(Events_[2], (Event{S_, FD_READ, 0}));
  EXPECT_EQ(ReceiveAll(), "bye");
  ASSERT_TRUE(PumpUntilEvents(4));
  EXPECT_EQ(Events_[3], (Event{S_, FD_CLOSE, 0}));
  char c;
  EXPECT_EQ(ws::recv(S_, &c, 1, 0), 0);
  ExpectQuiet();
  EXPECT_EQ(Events_.size(), 4u);
}

TEST_F(AsyncSelectTest, ResetGivesCloseWithResetError) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  peer.Reset();
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(Events_[2], (Event{S_, FD_CLOSE, WSAECONNRESET}));
  ExpectQuiet();
  EXPECT_EQ(Events_.size(), 3u);
}

TEST_F(AsyncSelectTest, WouldBlockSendIsFollowedByWrite) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  std::string chunk(65536, 'x');
  long sent = 0;
  for (;;) {
    int n = ws::send(S_, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (n < 0) {
      ASSERT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);
      break;
    }
    sent += n;
  }
  ExpectQuiet();
  ASSERT_EQ(Events_.size(), 2u) << "no write notification before the peer reads";
  // The peer takes exactly what was sent, which makes room in the buffers again and brings the
  // write event.
  ASSERT_EQ(peer.Read(static_cast<std::size_t>(sent)).size(), static_cast<std::size_t>(sent));
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(Events_[2], (Event{S_, FD_WRITE, 0}));
}

TEST_F(AsyncSelectTest, ShortSendIsFollowedByWrite) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  // One send far larger than the socket's buffer is taken only in part.
  std::string big(8 << 20, 'y');
  int n = ws::send(S_, big.data(), static_cast<int>(big.size()), 0);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int>(big.size()));
  ExpectQuiet();
  ASSERT_EQ(Events_.size(), 2u);
  ASSERT_EQ(peer.Read(static_cast<std::size_t>(n)).size(), static_cast<std::size_t>(n));
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(Events_[2], (Event{S_, FD_WRITE, 0}));
}

TEST_F(AsyncSelectTest, SendAfterPeerResetFailsWithoutKillingTheProcess) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  peer.Reset();
  ASSERT_TRUE(PumpUntilEvents(3));
  int rc = 0;
  // A send right after the reset may still be accepted, hence up to four tries. Writing to a
  // broken connection raises SIGPIPE on POSIX, which by default would end the whole test program.
  for (int i = 0; i < 4 && rc >= 0; ++i) rc = ws::send(S_, "data", 4, 0);
  EXPECT_EQ(rc, SOCKET_ERROR);
  int err = ws::WSAGetLastError();
  EXPECT_TRUE(err == WSAECONNRESET || err == WSAECONNABORTED) << err;
}

TEST_F(AsyncSelectTest, NotificationsOfAClosedSocketNameItsOldHandle) {
  support::LoopbackPeer peer = Connected();
  ASSERT_TRUE(peer.Valid());
  ASSERT_TRUE(peer.Write("x"));
  ASSERT_TRUE(PumpUntilEvents(3));
  SOCKET old = S_;
  ASSERT_EQ(ws::closesocket(S_), 0);
  EXPECT_EQ(ws::closesocket(S_), SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
  // The system hands out the lowest free descriptor again, so handles must not simply be
  // descriptors: a late message for the old socket would seem to concern the new one.
  Open();
  EXPECT_NE(S_, old) << "a new socket never takes a closed socket's handle";
  EXPECT_EQ(Events_[2].s, old);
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
  pollfd arrived{detail::TSocketTable::Instance().Fd(S_), POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 10000), 1);

  const std::size_t before = Events_.size();
  constexpr int kBound = 64;
  int dispatched = 0;
  MSG m;
  // The bound ends the loop when the notification never comes, as the queue itself will not run
  // empty.
  while (Events_.size() == before && dispatched < kBound && PeekMessage(m)) {
    DispatchMessage(m);
    ++dispatched;
  }
  // Done before the assertion, which leaves the test on failure and would otherwise leave the
  // window posting to itself.
  DeallocateHWnd(busy);
  ASSERT_EQ(Events_.size(), before + 1) << "no notification within " << kBound << " dispatches";
  EXPECT_EQ(Events_.back(), (Event{S_, FD_READ, 0}));
}

TEST_F(AsyncSelectTest, ConnectionsLeaveNoDescriptorBehind) {
  support::LoopbackListener l;
  support::RefusingPort refusing;
  // Warm-up: the queue's own descriptors exist before counting starts.
  Open();
  ws::closesocket(S_);
  S_ = INVALID_SOCKET;
  // Taken after the listeners and the queue have their descriptors, so only what the loop leaves
  // behind can change the number.
  int before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    Events_.clear();
    Open();
    // Even rounds connect and odd rounds are refused, ten of each, so both ways of ending are
    // covered.
    ConnectTo(i % 2 ? refusing.Port() : l.Port());
    // One event is enough; after a successful connect the write event may still be due when the
    // socket is closed.
    ASSERT_TRUE(PumpUntilEvents(1));
    if (i % 2 == 0) l.Accept();
    ASSERT_EQ(ws::closesocket(S_), 0);
    S_ = INVALID_SOCKET;
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(TPosixSocketLibrary::OpenSocketCount(), 0);
}
}  // namespace
