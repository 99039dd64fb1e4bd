/*
 * Runs a TLS server on a loopback port in its own thread and passes each session whose handshake
 * succeeds to the test's handler. Connections are served one at a time, so a handler that does not
 * return holds up the next client and also the destructor, which joins the thread. TlsConnection
 * gives the handler TLS reads and writes, and raw socket operations for endings that TLS itself
 * would not produce.
 */
#include "support/TlsTestServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>
#include <stdexcept>

namespace support {

namespace {
SSL* AsSsl(void* p) {
  return static_cast<SSL*>(p);
}
}  // namespace

// Reads single bytes so that nothing after Marker is taken and a later Read starts right behind
// it. The result includes Marker; if the session ends first, it is whatever came until then.
std::string TlsConnection::ReadUntil(const std::string& Marker) {
  std::string got;
  char c;
  while (got.size() < Marker.size() ||
         got.compare(got.size() - Marker.size(), Marker.size(), Marker) != 0) {
    if (SSL_read(AsSsl(Ssl_), &c, 1) != 1) break;
    got.push_back(c);
  }
  return got;
}

std::string TlsConnection::Read(std::size_t Count) {
  std::string got;
  char buf[16384];
  while (got.size() < Count) {
    // Never asks for more than is missing: with a Count of 20000 and a full first read of 16384,
    // the next call wants 3616. A result shorter than Count means that the session ended or
    // failed.
    const int want = static_cast<int>(std::min(sizeof buf, Count - got.size()));
    const int n = SSL_read(AsSsl(Ssl_), buf, want);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

bool TlsConnection::Write(const std::string& Bytes) {
  std::size_t done = 0;
  // Empty Bytes succeed without a call to SSL_write.
  while (done < Bytes.size()) {
    const int n =
        SSL_write(AsSsl(Ssl_), Bytes.data() + done, static_cast<int>(Bytes.size() - done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Ends the TCP stream without a TLS close_notify, while the client's data can still be read.
void TlsConnection::EndStream() {
  ::shutdown(SSL_get_fd(static_cast<SSL*>(Ssl_)), SHUT_WR);
}

void TlsConnection::Shutdown() {
  // A single call sends close_notify and does not wait for the client's own.
  SSL_shutdown(AsSsl(Ssl_));
}

bool TlsConnection::WriteRaw(const std::string& Bytes) {
  const int fd = SSL_get_fd(AsSsl(Ssl_));
  std::size_t done = 0;
  while (done < Bytes.size()) {
    // Goes past the TLS layer, so the client gets these bytes unencrypted between its records.
    const ssize_t n = ::send(fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void TlsConnection::SendFatalAlert() {
  // An application record that cannot decrypt, read from memory instead of the client: the
  // session fails as it would on a broken client, and tells the client so on the socket.
  std::string record = {0x17, 0x03, 0x03, 0x00, 0x20};
  // The header's last two bytes, 00 20, announce 32 bytes of body; with fewer, SSL_read would run
  // out of input before trying to decrypt.
  record.append(32, '\0');
  BIO* in = BIO_new_mem_buf(record.data(), static_cast<int>(record.size()));
  // Replaces only the reading side and hands in over to the session; the alert still leaves
  // through the socket. The memory BIO does not copy record, which must therefore outlive the read
  // below.
  SSL_set0_rbio(AsSsl(Ssl_), in);
  char c;
  SSL_read(AsSsl(Ssl_), &c, 1);
  // The provoked failure would otherwise stay in this thread's error queue.
  ERR_clear_error();
}

void TlsConnection::AwaitClose() {
  const int fd = SSL_get_fd(AsSsl(Ssl_));
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A reset ends the wait as well as an orderly close; only an interrupted call is repeated.
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

TlsTestServer::TlsTestServer(TlsServerOptions Options, THandler Handler)
    : Options_(std::move(Options)), Handler_(std::move(Handler)) {
  // Has room for either address family. The port stays zero, so the system chooses one.
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (Options_.Ipv6) {
    auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
    addr->sin6_family = AF_INET6;
    addr->sin6_addr = in6addr_loopback;
    len = sizeof *addr;
  } else {
    auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *addr;
  }
  ListenFd_ = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto* address = reinterpret_cast<sockaddr*>(&storage);
  if (ListenFd_ < 0 || ::bind(ListenFd_, address, len) != 0 || ::listen(ListenFd_, 16) != 0)
    throw std::runtime_error("TlsTestServer: cannot listen");
  ::getsockname(ListenFd_, address, &len);
  Port_ = Options_.Ipv6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port)
                        : ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  if (::pipe2(StopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("TlsTestServer: no pipe");
  Thread_ = std::thread([this] { Run(); });
}

TlsTestServer::~TlsTestServer() {
  // The byte is never read, so the pipe stays readable and Run sees it whenever it next polls.
  const char stop = 'x';
  (void)!::write(StopPipe_[1], &stop, 1);
  Thread_.join();
  ::close(ListenFd_);
  ::close(StopPipe_[0]);
  ::close(StopPipe_[1]);
}

std::vector<TlsSessionRecord> TlsTestServer::Sessions() const {
  std::lock_guard<std::mutex> lock(Mutex_);
  return Sessions_;
}

void TlsTestServer::Run() {
  // OpenSSL writes with plain write(): a client that went away must give EPIPE here, not a
  // SIGPIPE that ends the whole test program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask belongs to the calling thread, so the test's own threads keep their handling of
  // SIGPIPE.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  SSL_CTX_use_certificate_chain_file(ctx.get(), Options_.Certificate.ChainFile.c_str());
  SSL_CTX_use_PrivateKey_file(ctx.get(), Options_.Certificate.KeyFile.c_str(), SSL_FILETYPE_PEM);
  if (Options_.OnlyVersion != 0) {
    // Old versions are below OpenSSL's default security level.
    SSL_CTX_set_security_level(ctx.get(), 0);
    // The same lower and upper limit pins the handshake to one version; zero keeps the library's
    // range.
    SSL_CTX_set_min_proto_version(ctx.get(), Options_.OnlyVersion);
    SSL_CTX_set_max_proto_version(ctx.get(), Options_.OnlyVersion);
  }
  for (;;) {
    pollfd fds[2] = {{ListenFd_, POLLIN, 0}, {StopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before accepting, so a waiting client is not served once the destructor has written.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(ListenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(ctx.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    TlsSessionRecord record;
    // The error queue belongs to the thread and not to the session; leftovers from an earlier
    // client would be reported as this handshake's failure.
    ERR_clear_error();
    if (SSL_accept(ssl.get()) == 1) {
      record.HandshakeOk = true;
      if (const char* sni = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name))
        record.ServerName = sni;
      {
        // Recorded before the handler runs, so a test can look at the session while the handler is
        // still busy.
        std::lock_guard<std::mutex> lock(Mutex_);
        Sessions_.push_back(record);
      }
      TlsConnection conn(ssl.get());
      if (Handler_) Handler_(conn);
    } else {
      const unsigned long e = ERR_get_error();
      // A failed handshake can leave the queue empty, which gives the general text.
      record.Failure = e != 0 ? ERR_reason_error_string(e) : "handshake failed";
      std::lock_guard<std::mutex> lock(Mutex_);
      Sessions_.push_back(record);
    }
    // SSL_set_fd does not pass on ownership of the descriptor, so freeing the session leaves fd
    // open for the close that follows. Freeing sends no close_notify either; that takes a call to
    // Shutdown.
    ssl.reset();
    ::close(fd);
  }
}

}  // namespace support
