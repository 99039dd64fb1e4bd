// The library's gathering send: the POSIX one over real loopback sockets, and the form of the
// base table that sends each buffer with send().

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "platform/MessageQueue.h"
#include "platform/PosixSocketLibrary.h"
#include "support/Loopback.h"
#include "support/Pump.h"
#include "support/ScriptedSocketLibrary.h"

using namespace platform;
namespace ws = platform::winsock;

namespace {

constexpr UINT kSelect = WM_USER + 1;

std::vector<WSABUF> Buffers(const std::vector<std::string>& parts) {
  std::vector<WSABUF> buffers;
  for (const std::string& p : parts)
    buffers.push_back({static_cast<std::uint32_t>(p.size()), p.data()});
  return buffers;
}

class GatherSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Window_ = AllocateHWnd([this](HWND, UINT m, WPARAM, LPARAM l) -> LRESULT {
      if (m == kSelect) Events_.push_back(SelectEvent(l));
      return 0;
    });
    S_ = ws::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(S_, INVALID_SOCKET);
    ASSERT_EQ(ws::WSAAsyncSelect(S_, Window_, kSelect, FD_WRITE | FD_CONNECT | FD_CLOSE), 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(Listener_.Port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (ws::connect(S_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ASSERT_EQ(ws::WSAGetLastError(), WSAEWOULDBLOCK);
    }
    Peer_ = Listener_.Accept();
    ASSERT_TRUE(Peer_.Valid());
    // Connected: FD_CONNECT, then the first FD_WRITE.
    ASSERT_TRUE(support::PumpUntil([&] { return Events_.size() >= 2; }));
    support::PumpPending();
    Events_.clear();
  }
  void TearDown() override {
    if (S_ != INVALID_SOCKET) ws::closesocket(S_);
    DeallocateHWnd(Window_);
    support::PumpPending();
  }

  support::LoopbackListener Listener_;
  support::LoopbackPeer Peer_;
  HWND Window_ = 0;
  SOCKET S_ = INVALID_SOCKET;
  std::vector<unsigned> Events_;
};

TEST_F(GatherSendTest, BuffersArriveInOrderInOneCall) {
  const std::vector<std::string> parts = {
      "first ", "", std::string(3000, 'x'), " second", std::string(1, '\0'), " end"};
  std::string all;
  for (const std::string& p : parts) all += p;
  const std::vector<WSABUF> buffers = Buffers(parts);
  EXPECT_EQ(ws::WSASend(S_, buffers.data(), static_cast<int>(buffers.size()), 0),
            static_cast<int>(all.size()));
  EXPECT_EQ(Peer_.Read(all.size()), all);
  EXPECT_EQ(ws::WSASend(S_, buffers.data(), 0, 0), 0) << "no buffers: nothing sent";
  support::PumpPending();
  EXPECT_TRUE(Events_.empty()) << "a send taken whole arms no write notification";
}

// Buffers far larger than the socket's buffer are taken only in part; the write
// notification follows once the peer has read, as after a short send().
TEST_F(GatherSendTest, ShortSendArmsTheWriteNotification) {
  const std::vector<std::string> parts(4, std::string(2 << 20, 'y'));
  const std::vector<WSABUF> buffers = Buffers(parts);
  const int n = ws::WSASend(S_, buffers.data(), 4, 0);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, 8 << 20);
  support::PumpPending();
  EXPECT_TRUE(Events_.empty()) << "no write notification before the peer reads";
  ASSERT_EQ(Peer_.Read(static_cast<std::size_t>(n)).size(), static_cast<std::size_t>(n));
  ASSERT_TRUE(support::PumpUntil([&] { return !Events_.empty(); }));
  EXPECT_EQ(Events_, (std::vector<unsigned>{FD_WRITE}));
}

TEST_F(GatherSendTest, FailuresGiveTheLibrarysNumbers) {
  const std::vector<WSABUF> buffers = Buffers({"abc"});
  EXPECT_EQ(ws::WSASend(INVALID_SOCKET, buffers.data(), 1, 0), SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), WSAENOTSOCK);
  EXPECT_EQ(ws::WSASend(S_, nullptr, 1, 0), SOCKET_ERROR);
  EXPECT_EQ(ws::WSAGetLastError(), WSAEINVAL);
  Peer_.Reset();
  // After the reset, sends fail as send() does, and never with a signal that kills us.
  ASSERT_TRUE(support::PumpUntil([&] { return !Events_.empty(); }));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    int rc = 0;
    for (int j = 0; j < 4 && rc >= 0; ++j) rc = ws::WSASend(S_, buffers.data(), 1, 0);
    EXPECT_EQ(rc, SOCKET_ERROR);
    const int err = ws::WSAGetLastError();
    EXPECT_TRUE(err == WSAECONNRESET || err == WSAECONNABORTED) << err;
  }
}

// The base table's form: one send() per buffer, stopping at a short or failed one. A
// failure after bytes went out gives those bytes; the failure shows on the next call.
TEST(GatherSendBaseTest, LoopsOverSend) {
  struct Case {
    const char* name;
    std::vector<int> replies;  // per send(): bytes taken, or an error number when negative
    int result;
    int lastError;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {"all taken", {3, 4, 5}, 12, 0, 3},
      {"short second", {3, 2}, 5, 0, 2},
      {"fails first", {-WSAEWOULDBLOCK}, SOCKET_ERROR, WSAEWOULDBLOCK, 1},
      {"fails second", {3, -WSAECONNRESET}, 3, WSAECONNRESET, 2},
  };
  const std::vector<std::string> parts = {"abc", "defg", "hijkl"};
  const std::vector<WSABUF> buffers = Buffers(parts);
  support::ScriptedSocketLibrary library;
  support::ScopedSocketLibrary scoped{library};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> sent;
    library.WSASetLastError(0);
    library.Send = [&](SOCKET, const char* buf, int len, int) {
      const int reply = c.replies.at(sent.size());
      sent.emplace_back(buf, static_cast<std::size_t>(len));
      return reply < 0 ? library.Fail(-reply) : reply;
    };
    EXPECT_EQ(ws::WSASend(1, buffers.data(), 3, 0), c.result);
    EXPECT_EQ(ws::WSAGetLastError(), c.lastError);
    EXPECT_EQ(sent, std::vector<std::string>(parts.begin(), parts.begin() + c.calls));
  }
}

}  // namespace
