// Network-event notification against real loopback sockets.

#include <arpa/inet.h>
#include <dirent.h>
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
#include "platform/UniqueFd.h"

using namespace platform;
namespace ws = platform::winsock;

namespace {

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

// A blocking listener on 127.0.0.1 with a port chosen by the system.
class Listener {
 public:
  Listener() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_.Get(), 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  std::uint16_t Port() const { return port_; }
  UniqueFd Accept() { return UniqueFd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC)); }

 private:
  UniqueFd fd_;
  std::uint16_t port_ = 0;
};

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A free port with nothing listening on it.
std::uint16_t ClosedPort() {
  Listener l;
  return l.Port();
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
    sockaddr_in a = Loopback(port);
    int rc = ws::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (rc != 0) {
      EXPECT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);
    }
  }

  // Dispatches messages until `done` holds; fails after a generous deadline.
  bool PumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
      MSG m;
      while (PeekMessage(m)) DispatchMessage(m);
      if (done()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      WaitMessage(static_cast<int>(left.count()));
    }
  }
  bool PumpUntilEvents(std::size_t n) {
    return PumpUntil([&] { return events_.size() >= n; });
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

  HWND window_ = 0;
  SOCKET s_ = INVALID_SOCKET;
  std::vector<Event> events_;
};

TEST_F(AsyncSelectTest, ConnectGivesConnectThenWrite) {
  Listener l;
  Open();
  ConnectTo(l.Port());
  ASSERT_TRUE(PumpUntilEvents(2));
  EXPECT_EQ(events_, (std::vector<Event>{{s_, FD_CONNECT, 0}, {s_, FD_WRITE, 0}}));
  ExpectQuiet();
}

TEST_F(AsyncSelectTest, RefusedConnectGivesOneConnectWithItsError) {
  std::uint16_t port = ClosedPort();
  Open();
  ConnectTo(port);
  ASSERT_TRUE(PumpUntilEvents(1));
  ExpectQuiet();
  EXPECT_EQ(events_, (std::vector<Event>{{s_, FD_CONNECT, WSAECONNREFUSED}}));
}

TEST_F(AsyncSelectTest, PiecesOfDataGiveOneReadUntilAReceive) {
  Listener l;
  Open();
  ConnectTo(l.Port());
  UniqueFd peer = l.Accept();
  ASSERT_TRUE(PumpUntilEvents(2));
  for (const char* piece : {"ab", "cd", "ef"}) {
    ASSERT_EQ(::send(peer.Get(), piece, 2, 0), 2);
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
  ASSERT_EQ(::send(peer.Get(), "g", 1, 0), 1);
  ASSERT_TRUE(PumpUntilEvents(5));
  EXPECT_EQ(events_[4], (Event{s_, FD_READ, 0}));
}

TEST_F(AsyncSelectTest, OrderlyCloseComesOnceAfterTheData) {
  Listener l;
  Open();
  ConnectTo(l.Port());
  {
    UniqueFd peer = l.Accept();
    ASSERT_EQ(::send(peer.Get(), "bye", 3, 0), 3);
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
  Listener l;
  Open();
  ConnectTo(l.Port());
  UniqueFd peer = l.Accept();
  ASSERT_TRUE(PumpUntilEvents(2));
  linger lg{1, 0};
  ::setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  peer.Reset();
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(events_[2], (Event{s_, FD_CLOSE, WSAECONNRESET}));
  ExpectQuiet();
  EXPECT_EQ(events_.size(), 3u);
}

TEST_F(AsyncSelectTest, WouldBlockSendIsFollowedByWrite) {
  Listener l;
  Open();
  ConnectTo(l.Port());
  UniqueFd peer = l.Accept();
  ASSERT_TRUE(PumpUntilEvents(2));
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
  std::vector<char> buf(1 << 16);
  long drained = 0;
  while (drained < sent) {
    ssize_t n = ::recv(peer.Get(), buf.data(), buf.size(), 0);
    ASSERT_GT(n, 0);
    drained += n;
  }
  ASSERT_TRUE(PumpUntilEvents(3));
  EXPECT_EQ(events_[2], (Event{s_, FD_WRITE, 0}));
}

TEST_F(AsyncSelectTest, SendAfterPeerResetFailsWithoutKillingTheProcess) {
  Listener l;
  Open();
  ConnectTo(l.Port());
  UniqueFd peer = l.Accept();
  ASSERT_TRUE(PumpUntilEvents(2));
  linger lg{1, 0};
  ::setsockopt(peer.Get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  peer.Reset();
  ASSERT_TRUE(PumpUntilEvents(3));
  int rc = 0;
  for (int i = 0; i < 4 && rc >= 0; ++i) rc = ws::send(s_, "data", 4, 0);
  EXPECT_EQ(rc, SOCKET_ERROR);
  int err = ws::WSAGetLastError();
  EXPECT_TRUE(err == WSAECONNRESET || err == WSAECONNABORTED) << err;
}

TEST_F(AsyncSelectTest, NotificationsOfAClosedSocketNameItsOldHandle) {
  Listener l;
  Open();
  ConnectTo(l.Port());
  UniqueFd peer = l.Accept();
  ASSERT_TRUE(PumpUntilEvents(2));
  ASSERT_EQ(::send(peer.Get(), "x", 1, 0), 1);
  ASSERT_TRUE(PumpUntilEvents(3));
  SOCKET old = s_;
  ASSERT_EQ(ws::closesocket(s_), 0);
  EXPECT_EQ(ws::closesocket(s_), SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
  Open();
  EXPECT_NE(s_, old) << "a new socket never takes a closed socket's handle";
  EXPECT_EQ(events_[2].s, old);
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

TEST_F(AsyncSelectTest, ConnectionsLeaveNoDescriptorBehind) {
  Listener l;
  std::uint16_t closed = ClosedPort();
  // Warm-up: the queue's own descriptors exist before counting starts.
  Open();
  ws::closesocket(s_);
  s_ = INVALID_SOCKET;
  int before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    events_.clear();
    Open();
    ConnectTo(i % 2 ? closed : l.Port());
    ASSERT_TRUE(PumpUntilEvents(1));
    if (i % 2 == 0) l.Accept();
    ASSERT_EQ(ws::closesocket(s_), 0);
    s_ = INVALID_SOCKET;
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(PosixSocketLibrary::OpenSocketCount(), 0);
}
}  // namespace
