// Feeds the HTTP client over https what a server sends once the handshake is done: records
// of any plaintext, close_notify, a fatal alert, a key update, records broken on purpose and
// bytes that are no TLS at all, cut into arbitrary reads. An OpenSSL server in memory answers
// the client through a socket library without descriptors (FakeSocketLibrary's responder),
// and once it has read the request it plays the input as a script.
//
// Input: the first byte chooses the request (GET, HEAD or PUT; direct or through a proxy's
// tunnel), the protocol version (TLS 1.2 or 1.3), whether the answers are cut, and whether the
// server keeps the connection open after the script; the second how the answers are cut; the
// rest is the script, steps of an operation byte, a length byte and that many bytes.
//
// Besides crashes it checks what must hold for any script: the request ends (also when the
// server keeps the connection open after a close_notify or a failure), the body the events
// saw is the body the stream received and came from the server's plaintext, every socket was
// closed, and no TLS failure is reported where the server broke nothing.

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/HttpProt.h"
#include "net/TlsWSocket.h"
#include "platform/MemoryStream.h"
#include "platform/MessageQueue.h"
#include "support/FakeSocketLibrary.h"
#include "support/ScriptedSocketLibrary.h"

namespace {

void Check(bool Condition) {
  if (!Condition) __builtin_trap();
}

// The server's context: a self-signed certificate made once (the client does not verify).
SSL_CTX* ServerContext(bool Tls12) {
  static SSL_CTX* Contexts[2] = {};
  SSL_CTX*& Ctx = Contexts[Tls12 ? 1 : 0];
  if (Ctx != nullptr) return Ctx;
  EVP_PKEY* Key = EVP_EC_gen("P-256");
  X509* Cert = X509_new();
  X509_set_version(Cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(Cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(Cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(Cert), 3600L * 24 * 365);
  X509_NAME* Name = X509_get_subject_name(Cert);
  X509_NAME_add_entry_by_txt(Name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("fuzz"), -1, -1, 0);
  X509_set_issuer_name(Cert, Name);
  X509_set_pubkey(Cert, Key);
  X509_sign(Cert, Key, EVP_sha256());
  Ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(Ctx, Cert);
  SSL_CTX_use_PrivateKey(Ctx, Key);
  SSL_CTX_set_max_proto_version(Ctx, Tls12 ? TLS1_2_VERSION : TLS1_3_VERSION);
  X509_free(Cert);
  EVP_PKEY_free(Key);
  return Ctx;
}

enum TOp : std::uint8_t { opData, opCloseNotify, opAlert, opRaw, opKeyUpdate, opBroken, opCount };

struct TStep {
  TOp Op;
  std::string Bytes;
};

// What the script does to the client's session, whatever the HTTP answer in it says.
struct TScriptTraits {
  // A close_notify, a fatal alert or a broken record comes before any raw bytes: the client's
  // session ends on its own, so the server may keep the connection open.
  bool EndsSession = false;
  // Something in it breaks the session (raw bytes, an alert, a broken record).
  bool MayBreak = false;
  // The plaintext of its records, in order.
  std::string Plain;
};

TScriptTraits Traits(const std::vector<TStep>& Script) {
  TScriptTraits T;
  bool RawSeen = false;
  for (const TStep& S : Script) {
    switch (S.Op) {
      case opData: T.Plain += S.Bytes; break;
      case opCloseNotify: T.EndsSession = T.EndsSession || !RawSeen; break;
      case opAlert:
        T.EndsSession = T.EndsSession || !RawSeen;
        T.MayBreak = true;
        break;
      case opBroken:
        if (!S.Bytes.empty()) {
          T.EndsSession = T.EndsSession || !RawSeen;
          T.MayBreak = true;
        }
        break;
      case opRaw:
        if (!S.Bytes.empty()) {
          RawSeen = true;
          T.MayBreak = true;
        }
        break;
      default: break;
    }
  }
  return T;
}

// One connection's server: a session over memory buffers that runs the handshake, takes the
// request and then plays the script.
class TServer {
 public:
  TServer(bool Tls12, bool Tunnel) : Ssl_(SSL_new(ServerContext(Tls12))), Tunnel_(Tunnel) {
    In_ = BIO_new(BIO_s_mem());
    Out_ = BIO_new(BIO_s_mem());
    SSL_set_bio(Ssl_.get(), In_, Out_);
    SSL_set_accept_state(Ssl_.get());
  }

  // The client's bytes in; what the server sends back out.
  std::string Take(std::string_view Bytes, const std::vector<TStep>& Script) {
    std::string Reply;
    if (Tunnel_) {
      // The proxy's part: the answer to CONNECT, once its header is whole.
      Connect_.append(Bytes);
      const std::size_t End = Connect_.find("\r\n\r\n");
      if (End == std::string::npos) return Reply;
      Tunnel_ = false;
      // A plain request (after a relocation to http) gets no answer but the close.
      if (Connect_.rfind("CONNECT ", 0) != 0) {
        Failed_ = true;
        return Reply;
      }
      Bytes = std::string_view(Connect_).substr(End + 4);
      Reply = "HTTP/1.0 200 Connection established\r\n\r\n";
    }
    BIO_write(In_, Bytes.data(), static_cast<int>(Bytes.size()));
    if (!SSL_is_init_finished(Ssl_.get())) {
      const int R = SSL_do_handshake(Ssl_.get());
      if (R <= 0 && SSL_get_error(Ssl_.get(), R) == SSL_ERROR_SSL) Failed_ = true;
    }
    if (SSL_is_init_finished(Ssl_.get())) {
      char Buf[4096];
      bool Request = false;
      while (SSL_read(Ssl_.get(), Buf, sizeof Buf) > 0) Request = true;
      Drain(Reply);
      if (Request && !Played_) {
        Played_ = true;
        Play(Script, Reply);
      }
    } else {
      Drain(Reply);
    }
    return Reply;
  }

  // The script has been played, or there is none to play (no TLS came): the server closes
  // once its answer has been read, unless told to keep the connection open.
  bool Finished() const { return Played_ || Failed_; }
  // The client spoke no TLS (plain http after a relocation).
  bool Failed() const { return Failed_; }

 private:
  void Drain(std::string& Reply) {
    char Buf[4096];
    int N;
    while ((N = BIO_read(Out_, Buf, sizeof Buf)) > 0)
      Reply.append(Buf, static_cast<std::size_t>(N));
  }

  void Play(const std::vector<TStep>& Script, std::string& Reply) {
    SSL* Ssl = Ssl_.get();
    for (const TStep& S : Script) {
      switch (S.Op) {
        case opData:
          if (!S.Bytes.empty()) SSL_write(Ssl, S.Bytes.data(), static_cast<int>(S.Bytes.size()));
          break;
        case opCloseNotify: SSL_shutdown(Ssl); break;
        case opAlert: {
          // A record that cannot decrypt makes the session fail and send a fatal alert.
          BIO* Bad = BIO_new(BIO_s_mem());
          const std::string Record = std::string("\x17\x03\x03\x00\x20", 5) + std::string(32, 'x');
          BIO_write(Bad, Record.data(), static_cast<int>(Record.size()));
          SSL_set0_rbio(Ssl, Bad);
          In_ = Bad;
          char C;
          SSL_read(Ssl, &C, 1);
          break;
        }
        case opRaw: Reply += S.Bytes; continue;
        case opKeyUpdate:
          SSL_key_update(Ssl, SSL_KEY_UPDATE_REQUESTED);
          SSL_do_handshake(Ssl);
          break;
        case opBroken: {
          if (S.Bytes.empty()) break;
          std::string Record;
          Drain(Reply);
          SSL_write(Ssl, S.Bytes.data(), static_cast<int>(S.Bytes.size()));
          Drain(Record);
          // One byte of the sealed part changed: the record's framing stays whole.
          if (Record.size() > 5) {
            const std::size_t At = 5 + static_cast<unsigned char>(S.Bytes[0]) % (Record.size() - 5);
            Record[At] = static_cast<char>(Record[At] ^ 0x01);
          }
          Reply += Record;
          continue;
        }
        default: break;
      }
      Drain(Reply);
    }
  }

  struct TSslFree {
    void operator()(SSL* S) const { SSL_free(S); }
  };
  std::unique_ptr<SSL, TSslFree> Ssl_;
  BIO* In_ = nullptr;  // owned by Ssl_
  BIO* Out_ = nullptr;
  bool Tunnel_;
  bool Played_ = false;
  bool Failed_ = false;
  std::string Connect_;
};

// Pieces of 1 to 64 bytes following Seed, or the whole.
std::vector<std::string> Cut(std::string_view Bytes, unsigned& Seed, bool Whole) {
  std::vector<std::string> Pieces;
  std::size_t Pos = 0;
  while (Pos < Bytes.size()) {
    Seed = Seed * 73 + 41;
    const std::size_t N = Whole ? Bytes.size() : 1 + (Seed >> 3) % 64;
    Pieces.emplace_back(Bytes.substr(Pos, N));
    Pos += Pieces.back().size();
  }
  return Pieces;
}

std::string WithoutNul(std::string Text) {
  std::replace(Text.begin(), Text.end(), '\0', ' ');
  return Text;
}

bool HasChunked(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  return Text.find("chunked") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  const std::uint8_t Flags = Data[0];
  unsigned CutSeed = Data[1];
  const bool Tunnel = (Flags & 1) != 0;
  const bool Tls12 = (Flags & 2) != 0;
  const bool Whole = (Flags & 4) != 0;
  std::vector<TStep> Script;
  for (std::size_t At = 2; At + 1 < Size;) {
    const auto Op = static_cast<TOp>(Data[At] % opCount);
    const std::size_t Len = std::min<std::size_t>(Data[At + 1], Size - At - 2);
    Script.push_back({Op, std::string(reinterpret_cast<const char*>(Data + At + 2), Len)});
    At += 2 + Len;
  }
  const TScriptTraits Traits = ::Traits(Script);
  // Kept open only where the client must end on its own, or nothing would end the request.
  const bool KeepOpen = (Flags & 8) != 0 && Traits.EndsSession;

  support::FakeSocketLibrary Library;
  std::map<std::size_t, std::unique_ptr<TServer>> Servers;
  Library.SetResponder([&](std::size_t Socket, std::string_view Bytes,
                           std::vector<std::string>& Arrive, bool& Close) {
    auto& Server = Servers[Socket];
    if (!Server) Server = std::make_unique<TServer>(Tls12, Tunnel);
    const std::string Reply = Server->Take(Bytes, Script);
    Arrive = Cut(Reply, CutSeed, Whole);
    Close = Server->Finished() && (!KeepOpen || Server->Failed());
  });
  {
    support::ScopedSocketLibrary Scope(Library);
    THttpCli Client;
    platform::TMemoryStream Stored;
    platform::TMemoryStream Upload;
    Upload.Write("payload", 7);
    Upload.SetPosition(0);
    std::string Seen;
    int Done = 0;
    std::uint16_t Error = 0;
    Client.SetResponseStream(&Stored);
    Client.SetUploadStream(&Upload);
    Client.SetTlsInsecure(true);
    Client.OnDocBegin = [&Seen](THttpCli*) { Seen.clear(); };
    Client.OnDocData = [&Seen](THttpCli*, const void* Buffer, std::int32_t Len) {
      Seen.append(static_cast<const char*>(Buffer), static_cast<std::size_t>(Len));
    };
    Client.OnRequestDone = [&](THttpCli*, THttpRequest, std::uint16_t E) {
      ++Done;
      Error = E;
    };
    Client.SetURL("https://127.0.0.1:8443/dir/page.htm");
    if (Tunnel) Client.SetProxy("127.0.0.1:3128");
    try {
      switch ((Flags >> 4) & 3) {
        case 1: Client.Head(); break;
        case 2: Client.Put(); break;
        default: Client.Get(); break;
      }
    } catch (const EHttpException&) {
      // A status of 400 or more, or a failure on the way: the events say the same.
    }
    Check(Done == 1);
    const std::string_view Kept(Stored.Data(), static_cast<std::size_t>(Stored.Size()));
    Check(Kept.size() >= Seen.size());
    Check(Kept.substr(Kept.size() - Seen.size()) == Seen);
    // Only decrypted bytes reach the document (a chunked body is decoded, so not in one piece;
    // a header-less document's first line has its NULs as spaces; a relocation to http reads
    // whatever the TLS server said to a plain request).
    bool PlainOnly = true;
    for (const auto& [Socket, Server] : Servers) PlainOnly = PlainOnly && !Server->Failed();
    if (PlainOnly && !HasChunked(Traits.Plain))
      Check(WithoutNul(Traits.Plain).find(WithoutNul(std::string(Kept))) != std::string::npos);
    if (!Traits.MayBreak) Check(Error != TlsErrorReceive);
  }
  platform::MSG Msg;
  while (platform::PeekMessage(Msg)) platform::DispatchMessage(Msg);
  Check(Library.OpenSockets() == 0);
  return 0;
}
