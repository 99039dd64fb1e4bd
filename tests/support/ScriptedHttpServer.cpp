/*
 * Runs a loopback HTTP server on one background thread, which serves connections one at a time and
 * gives each the next reply of the script. Run accepts a connection and hands it to Serve, which
 * reads and records the request, plays the reply's steps and then reads on until the client
 * closes. Mutex_ guards what the test's thread and the server's share: the script, the records,
 * the open descriptors, the gate count and the stop flag. Changed_ wakes steps that wait for a
 * gate or a pause. A reply has to be added before its connection is accepted.
 */
#include "support/ScriptedHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace support {

namespace {

bool WriteAll(int Fd, const char* Data, std::size_t Len) {
  while (Len > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(Fd, Data, Len, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    Data += n;
    Len -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string Lower(std::string S) {
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

// The Content-Length the request header states, 0 when it states none.
std::uint64_t StatedLength(const std::string& Header) {
  std::string L = Lower(Header);
  // The leading newline ties the match to the start of a line, so "X-Content-Length:" is not taken
  // for it. The 16 added below is the length of this search text.
  std::size_t P = L.find("\ncontent-length:");
  if (P == std::string::npos) return 0;
  P += 16;
  while (P < L.size() && L[P] == ' ') ++P;
  std::uint64_t N = 0;
  while (P < L.size() && L[P] >= '0' && L[P] <= '9')
    N = N * 10 + static_cast<unsigned>(L[P++] - '0');
  return N;
}

// Position just behind the empty line ending a header (CRLF CRLF or LF LF), or npos.
std::size_t HeaderEnd(const std::string& S) {
  std::size_t A = S.find("\r\n\r\n");
  std::size_t B = S.find("\n\n");
  // The earlier of the two endings wins. In "a\n\nb\r\n\r\n" B is 1 and A is 4, so the header ends
  // at 3 and the later CRLF pair belongs to the body.
  if (A != std::string::npos && (B == std::string::npos || A + 2 <= B)) return A + 4;
  if (B != std::string::npos) return B + 2;
  return std::string::npos;
}

constexpr std::size_t kRawLimit = 65536;

// Keeps the first kRawLimit bytes of what the client sent and drops the rest, so a large upload
// does not swell the record.
void KeepRaw(RecordedRequest& Rec, const char* Data, std::size_t N) {
  if (Rec.Raw.size() < kRawLimit) Rec.Raw.append(Data, std::min(N, kRawLimit - Rec.Raw.size()));
}

}  // namespace

// The first term alone repeats every 256 bytes; the second adds 7 for each further block of 8192.
// Offset 0 gives 17 and offset 8192 gives 24.
char PatternByte(std::uint64_t Offset) {
  // Varies with the offset well enough that a lost, repeated or shifted block shows.
  return static_cast<char>((Offset * 131 + (Offset >> 13) * 7 + 17) & 0xFF);
}

std::string PatternBytes(std::uint64_t Count) {
  std::string Bytes(Count, '\0');
  for (std::uint64_t I = 0; I < Count; ++I) Bytes[I] = PatternByte(I);
  return Bytes;
}

std::string BytesDifference(const std::string& Got, const std::string& Want) {
  if (Got == Want) return {};
  // When one text is the beginning of the other, this stops at the shorter length: "ab" against
  // "abc" parts at byte 2.
  std::size_t At = 0;
  while (At < Got.size() && At < Want.size() && Got[At] == Want[At]) ++At;
  return std::to_string(Got.size()) + " bytes where " + std::to_string(Want.size()) +
         " were due; they part at byte " + std::to_string(At);
}

ScriptedReply ScriptedReply::Pieces(std::vector<std::string> Parts) {
  ScriptedReply R;
  for (auto& P : Parts) R.Steps.push_back(ReplyStep{ReplyStep::Kind::Send, std::move(P), 0, 0});
  return R;
}

ScriptedReply& ScriptedReply::Then(ReplyStep Step) {
  Steps.push_back(std::move(Step));
  return *this;
}

std::string RecordedRequest::RequestLine() const {
  std::size_t E = Header.find('\n');
  // Without a newline E is npos, and substr then takes the whole header.
  std::string L = Header.substr(0, E);
  if (!L.empty() && L.back() == '\r') L.pop_back();
  return L;
}

std::vector<std::string> RecordedRequest::Lines() const {
  std::vector<std::string> Out;
  std::size_t P = 0;
  while (P < Header.size()) {
    std::size_t E = Header.find('\n', P);
    if (E == std::string::npos) E = Header.size();
    std::string L = Header.substr(P, E - P);
    if (!L.empty() && L.back() == '\r') L.pop_back();
    P = E + 1;
    // Drops only the empty line that ends the header: "GET / HTTP/1.1\r\nHost: a\r\n\r\n" gives
    // two lines. An empty line with more text behind it is kept.
    if (L.empty() && P >= Header.size()) break;
    Out.push_back(L);
  }
  return Out;
}

ScriptedHttpServer::ScriptedHttpServer(bool IPv6, std::uint16_t Port) : IPv6_(IPv6) {
  ListenFd_ = ::socket(IPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ListenFd_ < 0) throw std::runtime_error("test server: socket failed");
  sockaddr_storage S{};
  socklen_t L = 0;
  if (IPv6) {
    auto& A = reinterpret_cast<sockaddr_in6&>(S);
    A.sin6_family = AF_INET6;
    A.sin6_addr = in6addr_loopback;
    A.sin6_port = htons(Port);
    L = sizeof A;
  } else {
    auto& A = reinterpret_cast<sockaddr_in&>(S);
    A.sin_family = AF_INET;
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    A.sin_port = htons(Port);
    L = sizeof A;
  }
  // A given port is shared with the socket that holds it in both families.
  const int On = 1;
  if ((Port != 0 && ::setsockopt(ListenFd_, SOL_SOCKET, SO_REUSEADDR, &On, sizeof On) != 0) ||
      ::bind(ListenFd_, reinterpret_cast<sockaddr*>(&S), L) != 0 || ::listen(ListenFd_, 16) != 0) {
    ::close(ListenFd_);
    throw std::runtime_error("test server: bind/listen failed");
  }
  // With Port 0 the system picks a free port, so the real number is read back from the bound
  // socket.
  L = sizeof S;
  ::getsockname(ListenFd_, reinterpret_cast<sockaddr*>(&S), &L);
  Port_ = IPv6 ? ntohs(reinterpret_cast<sockaddr_in6&>(S).sin6_port)
               : ntohs(reinterpret_cast<sockaddr_in&>(S).sin_port);
  // Started last, because Run uses the listening socket at once and a failure above must not leave
  // a thread running.
  Thread_ = std::thread([this] { Run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  {
    std::lock_guard<std::mutex> Lock(Mutex_);
    Stopping_ = true;
    // Ends a recv or send the server thread is blocked in. Run takes a descriptor off this list
    // under the same lock before closing it, so a reused number is never shut down here.
    for (int Fd : OpenFds_) ::shutdown(Fd, SHUT_RDWR);
  }
  Changed_.notify_all();
  ::shutdown(ListenFd_, SHUT_RDWR);
  // The listening socket is closed only after the join, so accept4 cannot run on a number that has
  // since been given to something else.
  Thread_.join();
  ::close(ListenFd_);
}

std::string ScriptedHttpServer::Url(const std::string& Path) const {
  return (IPv6_ ? "http://[::1]:" : "http://127.0.0.1:") + PortText() + Path;
}

void ScriptedHttpServer::Add(ScriptedReply Reply) {
  std::lock_guard<std::mutex> Lock(Mutex_);
  Replies_.push_back(std::move(Reply));
}

void ScriptedHttpServer::OpenGate() {
  {
    std::lock_guard<std::mutex> Lock(Mutex_);
    // The count only grows, so a gate opened before its step is reached still lets that step
    // through.
    ++GatesOpened_;
  }
  Changed_.notify_all();
}

std::vector<RecordedRequest> ScriptedHttpServer::Requests() const {
  std::lock_guard<std::mutex> Lock(Mutex_);
  // Returns a copy made under the lock, since the server thread may still be adding to the
  // records.
  return Requests_;
}

int ScriptedHttpServer::Connections() const {
  std::lock_guard<std::mutex> Lock(Mutex_);
  return Connections_;
}

void ScriptedHttpServer::Run() {
  for (;;) {
    int Fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    ScriptedReply Reply;
    {
      std::lock_guard<std::mutex> Lock(Mutex_);
      // Checked before Fd, because the destructor's shutdown of the listening socket makes accept4
      // fail.
      if (Stopping_) {
        if (Fd >= 0) ::close(Fd);
        return;
      }
      if (Fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ++Connections_;
      // A connection beyond the script is closed at once.
      if (NextReply_ < Replies_.size())
        Reply = Replies_[NextReply_++];
      else
        Reply.ReadRequest = false;
      // Listed under the same lock that checked Stopping_: either the destructor finds this
      // descriptor and shuts it down, or the check above has already seen the stop.
      OpenFds_.push_back(Fd);
    }
    // With Nagle's algorithm off, small pieces are not held back until earlier ones are
    // acknowledged.
    int One = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    Serve(Fd, std::move(Reply));
    {
      std::lock_guard<std::mutex> Lock(Mutex_);
      OpenFds_.erase(std::remove(OpenFds_.begin(), OpenFds_.end(), Fd), OpenFds_.end());
    }
    ::close(Fd);
  }
}

// Returns false when the connection ends before the header or the stated body is complete; Rec
// then holds what did arrive.
bool ScriptedHttpServer::ReadRequest(int Fd, const ScriptedReply& Reply, RecordedRequest& Rec) {
  std::string Got;
  char Buf[65536];
  std::size_t End = std::string::npos;
  while ((End = HeaderEnd(Got)) == std::string::npos) {
    ssize_t n = ::recv(Fd, Buf, sizeof Buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Rec.Header = Got;
      return false;
    }
    Got.append(Buf, static_cast<std::size_t>(n));
    KeepRaw(Rec, Buf, static_cast<std::size_t>(n));
  }
  Rec.Header = Got.substr(0, End);
  std::uint64_t Want = StatedLength(Rec.Header);
  // The receive that completes the header may bring body bytes along. With 200 bytes read, a
  // header of 150 and a stated length of 80, 50 come from here and the loop below asks for 30
  // more.
  std::string Early = Got.substr(End);
  // BodyLength is the offset of the piece's first byte in the body, so it may be advanced only
  // after the comparison.
  auto Take = [&](const char* P, std::size_t N) {
    for (std::size_t I = 0; I < N && Reply.CheckPatternBody; ++I)
      if (P[I] != PatternByte(Rec.BodyLength + I)) Rec.BodyMatches = false;
    if (Reply.KeepBody) Rec.Body.append(P, N);
    Rec.BodyLength += N;
  };
  Take(Early.data(), static_cast<std::size_t>(std::min<std::uint64_t>(Early.size(), Want)));
  while (Rec.BodyLength < Want) {
    std::size_t Ask =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof Buf, Want - Rec.BodyLength));
    ssize_t n = ::recv(Fd, Buf, Ask, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    KeepRaw(Rec, Buf, static_cast<std::size_t>(n));
    Take(Buf, static_cast<std::size_t>(n));
  }
  return true;
}

void ScriptedHttpServer::Serve(int Fd, ScriptedReply Reply) {
  std::size_t Index = 0;
  if (Reply.ReadRequest) {
    RecordedRequest Rec;
    bool Complete = ReadRequest(Fd, Reply, Rec);
    {
      std::lock_guard<std::mutex> Lock(Mutex_);
      Index = Requests_.size();
      // Recorded even when incomplete, and before the reply is played, so a test can look at the
      // request while the reply waits at a gate.
      Requests_.push_back(Rec);
    }
    if (!Complete) return;
  }
  // False skips the orderly shutdown and the reading below, so Run closes the connection straight
  // away. The Reset step depends on this.
  if (!PlaySteps(Fd, Reply)) return;
  // Ends its own side first and reads on until the client closes: what the client sends
  // after the header is recorded too, and the reply is never lost to a reset caused by
  // unread bytes.
  if (Reply.CloseAfter) ::shutdown(Fd, SHUT_WR);
  char Buf[4096];
  for (;;) {
    ssize_t n = ::recv(Fd, Buf, sizeof Buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (Reply.ReadRequest) {
      std::lock_guard<std::mutex> Lock(Mutex_);
      KeepRaw(Requests_[Index], Buf, static_cast<std::size_t>(n));
    }
  }
}

bool ScriptedHttpServer::PlaySteps(int Fd, const ScriptedReply& Reply) {
  for (const ReplyStep& Step : Reply.Steps) {
    switch (Step.What) {
      case ReplyStep::Kind::Send:
        if (!WriteAll(Fd, Step.Bytes.data(), Step.Bytes.size())) return false;
        break;
      case ReplyStep::Kind::Repeat: {
        // One large buffer of the bytes, written over and over.
        std::string Buf;
        while (!Step.Bytes.empty() && Buf.size() < 1024 * 1024) Buf += Step.Bytes;
        // Count is a number of bytes, not of repetitions: "abc" with Count 7 sends "abcabca". Buf
        // holds whole copies of Bytes, so the sequence runs on unbroken from one write to the
        // next. Empty Bytes send nothing.
        for (std::uint64_t Off = 0; Off < Step.Count && !Buf.empty();) {
          const std::size_t N =
              static_cast<std::size_t>(std::min<std::uint64_t>(Buf.size(), Step.Count - Off));
          if (!WriteAll(Fd, Buf.data(), N)) return false;
          Off += N;
        }
        break;
      }
      case ReplyStep::Kind::Trickle:
        for (const char C : Step.Bytes) {
          if (!WriteAll(Fd, &C, 1)) return false;
          std::unique_lock<std::mutex> Lock(Mutex_);
          // Here Count is the pause in milliseconds after each byte. Waiting on Changed_ instead
          // of sleeping lets the destructor cut it short; a gate opening meanwhile does not.
          if (Changed_.wait_for(Lock, std::chrono::milliseconds(Step.Count),
                                [&] { return Stopping_; }))
            return false;
        }
        break;
      case ReplyStep::Kind::Reset: {
        // Lingering with a zero timeout makes the close that follows in Run discard unsent data
        // and send a reset.
        const linger Abortive{1, 0};
        ::setsockopt(Fd, SOL_SOCKET, SO_LINGER, &Abortive, sizeof Abortive);
        return false;
      }
      case ReplyStep::Kind::SendPattern: {
        char Buf[65536];
        for (std::uint64_t Off = 0; Off < Step.Count;) {
          std::size_t N =
              static_cast<std::size_t>(std::min<std::uint64_t>(sizeof Buf, Step.Count - Off));
          // The offset starts at 0 in each step, so a second SendPattern begins the pattern again
          // rather than continuing it.
          for (std::size_t I = 0; I < N; ++I) Buf[I] = PatternByte(Off + I);
          if (!WriteAll(Fd, Buf, N)) return false;
          Off += N;
        }
        break;
      }
      case ReplyStep::Kind::AwaitGate: {
        std::unique_lock<std::mutex> Lock(Mutex_);
        // Gate is compared with the total opened so far, so once two have been opened, steps with
        // Gate 1 and 2 both pass.
        Changed_.wait(Lock, [&] { return Stopping_ || GatesOpened_ >= Step.Gate; });
        if (Stopping_) return false;
        break;
      }
      // Holds back the remaining steps until the client ends its side. What is read here is thrown
      // away, not added to the request's record.
      case ReplyStep::Kind::AwaitClose: {
        char Buf[4096];
        for (;;) {
          ssize_t n = ::recv(Fd, Buf, sizeof Buf, 0);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace support
