// The TLS session over a memory BIO in and the session's own output buffer out: context,
// verification settings, handshake steps, record reading and writing, and the texts of failures.

#include "net/TlsSession.h"
#include "net/TlsTrustStore.h"
#include "net/TlsWSocket.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <ctime>
#include <vector>

namespace net {

namespace {

template <typename T, void (*Free)(T*)>
struct TFree {
  void operator()(T* p) const { Free(p); }
};
using TCtxPtr = std::unique_ptr<SSL_CTX, TFree<SSL_CTX, SSL_CTX_free>>;
using TSslPtr = std::unique_ptr<SSL, TFree<SSL, SSL_free>>;
using TBioPtr = std::unique_ptr<BIO, TFree<BIO, BIO_free_all>>;
using TX509Ptr = std::unique_ptr<X509, TFree<X509, X509_free>>;

// The address a name is, when it is an IPv4 or IPv6 literal; empty otherwise. An IPv6
// zone ("fe80::1%eth0") means something on this machine only and is no part of it.
std::string AddressOf(const std::string& Name) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, Name.c_str(), buf) == 1) return Name;
  const std::string address = Name.substr(0, Name.find('%'));
  return inet_pton(AF_INET6, address.c_str(), buf) == 1 ? address : std::string();
}

std::string NameText(const X509_NAME* Name) {
  if (Name == nullptr) return {};
  TBioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) return {};
  X509_NAME_print_ex(bio.get(), Name, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long len = BIO_get_mem_data(bio.get(), &data);
  return len > 0 ? std::string(data, static_cast<std::size_t>(len)) : std::string();
}

std::string TimeText(const ASN1_TIME* Time) {
  std::tm tm{};
  if (Time == nullptr || ASN1_TIME_to_tm(Time, &tm) != 1) return {};
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) return {};
  return text;
}

// The fingerprint as upper-case hex digits, without colons; empty when it cannot be had.
std::string Sha256Digits(const X509* Cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (Cert == nullptr || X509_digest(Cert, EVP_sha256(), md, &len) != 1) return {};
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
}

// A pin as given (colons and case ignored) in the form of Sha256Digits; empty for anything that
// is no SHA-256 fingerprint, which then matches nothing.
std::string PinDigits(const std::string& Pin) {
  std::string hex;
  for (const char c : Pin) {
    if (c == ':') continue;
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return {};
    hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return hex.size() == 64 ? hex : std::string();
}

std::string ColonPairs(const std::string& Hex) {
  std::string text;
  for (std::size_t i = 0; i + 1 < Hex.size(); i += 2) {
    if (!text.empty()) text += ':';
    text += Hex.substr(i, 2);
  }
  return text;
}

// The names a certificate is for: its DNS and IP alternative names, else its common name.
std::string CertificateNames(X509* Cert) {
  std::string names;
  auto add = [&names](const std::string& n) { names += (names.empty() ? "" : ", ") + n; };
  GENERAL_NAMES* alt =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(Cert, NID_subject_alt_name, nullptr, nullptr));
  if (alt != nullptr) {
    for (int i = 0; i < sk_GENERAL_NAME_num(alt); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(alt, i);
      if (g->type == GEN_DNS) {
        const ASN1_IA5STRING* s = g->d.dNSName;
        add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                        static_cast<std::size_t>(ASN1_STRING_length(s))));
      } else if (g->type == GEN_IPADD) {
        const ASN1_OCTET_STRING* s = g->d.iPAddress;
        char text[INET6_ADDRSTRLEN] = {};
        const int len = ASN1_STRING_length(s);
        if (len == 4 || len == 16)
          inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), text, sizeof text);
        add(text);
      }
    }
    GENERAL_NAMES_free(alt);
  }
  if (!names.empty()) return names;
  const X509_NAME* subject = X509_get_subject_name(Cert);
  const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (at >= 0) {
    const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(cn)),
                       static_cast<std::size_t>(ASN1_STRING_length(cn)));
  }
  return "(no name)";
}

// The verification callback records the names of the server's own certificate when the
// name check fails, so that the failure can say whom the certificate is for.
int VerifyCallback(int Ok, X509_STORE_CTX* Store);

}  // namespace

struct TTlsSession::TState {
  TCtxPtr Ctx;
  TSslPtr Ssl;
  BIO* In = nullptr;  // owned by Ssl
  // Ciphertext the library wrote, sent from here as it stands; Sent of it has left.
  std::string Output;
  std::size_t Sent = 0;
  std::string CertNames;
  // The server's own certificate, taken as verification begins (a refused one is kept by
  // nobody else).
  TX509Ptr Leaf;
  // Pinned fingerprint (Sha256Digits form; empty: none), and whether it let the leaf in.
  std::string Pin;
  bool PinMatched = false;
};

namespace {

int VerifyCallback(int Ok, X509_STORE_CTX* Store) {
  SSL* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(Store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* state = ssl != nullptr ? static_cast<TTlsSession::TState*>(SSL_get_app_data(ssl)) : nullptr;
  if (state == nullptr) return Ok;
  X509* leaf = X509_STORE_CTX_get0_cert(Store);
  if (!state->Leaf && leaf != nullptr && X509_up_ref(leaf) == 1) state->Leaf.reset(leaf);
  if (Ok) return Ok;
  // Exactly the pinned certificate passes whatever its chain, dates or names say; for any
  // other the failure stands.
  if (!state->Pin.empty() && Sha256Digits(leaf) == state->Pin) {
    state->PinMatched = true;
    return 1;
  }
  const int error = X509_STORE_CTX_get_error(Store);
  if (error != X509_V_ERR_HOSTNAME_MISMATCH && error != X509_V_ERR_IP_ADDRESS_MISMATCH) return Ok;
  if (X509* cert = X509_STORE_CTX_get_current_cert(Store))
    state->CertNames = CertificateNames(cert);
  return Ok;
}

// The library's records are appended straight to the session's output: a memory BIO would
// hold them once more and need a copy (and a zeroed buffer) to be read back for sending.
int SinkWrite(BIO* Bio, const char* Data, int Len) {
  auto* state = static_cast<TTlsSession::TState*>(BIO_get_data(Bio));
  if (Len <= 0) return 0;
  if (state->Sent >= state->Output.size()) {
    state->Output.clear();
    state->Sent = 0;
  }
  state->Output.append(Data, static_cast<std::size_t>(Len));
  return Len;
}

long SinkCtrl(BIO* Bio, int Cmd, long, void*) {
  switch (Cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_WPENDING:
    case BIO_CTRL_PENDING: {
      const auto* state = static_cast<const TTlsSession::TState*>(BIO_get_data(Bio));
      return static_cast<long>(state->Output.size() - state->Sent);
    }
    default: return 0;
  }
}

int SinkCreate(BIO* Bio) {
  BIO_set_init(Bio, 1);
  return 1;
}

const BIO_METHOD* SinkMethod() {
  using TMethodPtr = std::unique_ptr<BIO_METHOD, TFree<BIO_METHOD, BIO_meth_free>>;
  static const TMethodPtr method = [] {
    const int index = BIO_get_new_index();
    TMethodPtr m(index > 0 ? BIO_meth_new(index | BIO_TYPE_SOURCE_SINK, "brindlewick output")
                           : nullptr);
    if (m &&
        (BIO_meth_set_write(m.get(), SinkWrite) != 1 || BIO_meth_set_ctrl(m.get(), SinkCtrl) != 1 ||
         BIO_meth_set_create(m.get(), SinkCreate) != 1))
      m.reset();
    return m;
  }();
  return method.get();
}

std::string OpenSslErrorText() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return {};
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? reason : "error " + std::to_string(code);
}

}  // namespace

TTlsSession::TTlsSession(std::unique_ptr<TState> State) : State_(std::move(State)) {}
TTlsSession::~TTlsSession() = default;

std::unique_ptr<TTlsSession> TTlsSession::Create(const TTlsSettings& Settings, std::string& Error) {
  ERR_clear_error();
  auto state = std::make_unique<TState>();
  state->Ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!state->Ctx) {
    Error = "cannot create a TLS context: " + OpenSslErrorText();
    return nullptr;
  }
  SSL_CTX* ctx = state->Ctx.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  if (!Settings.Insecure) {
    if (!trust::UseSystemTrust(ctx)) ERR_clear_error();
    if (!Settings.CaFile.empty() &&
        SSL_CTX_load_verify_locations(ctx, Settings.CaFile.c_str(), nullptr) != 1) {
      const std::string reason = OpenSslErrorText();
      Error = "cannot read the CA file '" + Settings.CaFile + "'" +
              (reason.empty() ? std::string() : ": " + reason);
      return nullptr;
    }
  }
  state->Ssl.reset(SSL_new(ctx));
  if (!state->Ssl) {
    Error = "cannot create a TLS session: " + OpenSslErrorText();
    return nullptr;
  }
  SSL* ssl = state->Ssl.get();
  SSL_set_app_data(ssl, state.get());
  state->Pin = PinDigits(Settings.PinnedSha256);
  const BIO_METHOD* sink = SinkMethod();
  state->In = BIO_new(BIO_s_mem());
  BIO* out = sink != nullptr ? BIO_new(sink) : nullptr;
  if (state->In == nullptr || out == nullptr) {
    BIO_free(state->In);
    BIO_free(out);
    Error = "out of memory for the TLS buffers";
    return nullptr;
  }
  BIO_set_data(out, state.get());
  // An empty memory buffer asks for more instead of reporting the end of the stream.
  BIO_set_mem_eof_return(state->In, -1);
  SSL_set_bio(ssl, state->In, out);
  SSL_set_connect_state(ssl);

  const std::string& name = Settings.ServerName;
  const std::string ip = AddressOf(name);
  const bool address = !ip.empty();
  // An address is never sent as the server's name (RFC 6066).
  if (!name.empty() && !address && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    Error = "cannot use the server name '" + name + "' for TLS: " + OpenSslErrorText();
    return nullptr;
  }
  if (Settings.Insecure) {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  } else {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int set = address ? X509_VERIFY_PARAM_set1_ip_asc(param, ip.c_str())
                            : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    if (set != 1) {
      Error = "cannot check the server name '" + name + "': " + OpenSslErrorText();
      return nullptr;
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, VerifyCallback);
  }
  return std::make_unique<TTlsSession>(std::move(state));
}

void TTlsSession::NoteFailure(int Result, const char* What) {
  SSL* ssl = State_->Ssl.get();
  const long verify = SSL_get_verify_result(ssl);
  if (!Done_ && verify != X509_V_OK) {
    CertFailure_ = true;
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
      Failure_ = "host name mismatch: certificate is for " +
                 (State_->CertNames.empty() ? std::string("another name") : State_->CertNames);
    else
      Failure_ = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    ERR_clear_error();
    return;
  }
  const int error = SSL_get_error(ssl, Result);
  std::string reason = OpenSslErrorText();
  if (reason.empty())
    reason = error == SSL_ERROR_SYSCALL ? "unexpected end of the stream" : "protocol error";
  Failure_ = What != nullptr ? std::string(What) + ": " + reason : reason;
}

TTlsSession::TStep TTlsSession::Handshake() {
  if (Done_) return TStep::Done;
  ERR_clear_error();
  const int r = SSL_do_handshake(State_->Ssl.get());
  if (r == 1) {
    Done_ = true;
    return TStep::Done;
  }
  const int error = SSL_get_error(State_->Ssl.get(), r);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return TStep::WantRead;
  NoteFailure(r, "TLS handshake failed");
  return TStep::Failed;
}

void TTlsSession::Feed(const char* Data, std::int32_t Len) {
  if (Len > 0) BIO_write(State_->In, Data, Len);
}

void TTlsSession::FeedEnd() {
  SSL* ssl = State_->Ssl.get();
  if (!Done_ || Ending_ != TEnding::Open) return;
  if (!SSL_has_pending(ssl) && BIO_ctrl_pending(State_->In) == 0) return;
  // Bytes of a record begun wait for the rest: the library, told of the end, says what that is.
  BIO_set_mem_eof_return(State_->In, 0);
  ERR_clear_error();
  char c;
  const int n = SSL_peek(ssl, &c, 1);
  if (n > 0) return;
  NoteReadEnd(n);
  if (Ending_ != TEnding::Open) return;
  Failure_ = "the connection ended inside a TLS record";
  Ending_ = TEnding::Failed;
}

const char* TTlsSession::PendingOutput(std::int32_t& Len) {
  Len = static_cast<std::int32_t>(State_->Output.size() - State_->Sent);
  return State_->Output.data() + State_->Sent;
}

void TTlsSession::ConsumeOutput(std::int32_t Len) {
  if (Len > 0) State_->Sent += static_cast<std::size_t>(Len);
}

bool TTlsSession::HasOutput() {
  return State_->Sent < State_->Output.size();
}

void TTlsSession::Write(const char* Data, std::int32_t Len) {
  if (Len <= 0) return;
  ERR_clear_error();
  // Memory buffers take everything: a write never comes back half done.
  SSL_write(State_->Ssl.get(), Data, Len);
}

std::int32_t TTlsSession::Read(char* Buffer, std::int32_t Size) {
  if (Ending_ == TEnding::Closed) return 0;
  if (Ending_ == TEnding::Failed) return -2;
  if (Size <= 0) return -1;
  ERR_clear_error();
  const int n = SSL_read(State_->Ssl.get(), Buffer, Size);
  if (n > 0) return n;
  NoteReadEnd(n);
  switch (Ending_) {
    case TEnding::Closed: return 0;
    case TEnding::Failed: return -2;
    case TEnding::Open: break;
  }
  return -1;
}

void TTlsSession::NoteReadEnd(int Result) {
  const int error = SSL_get_error(State_->Ssl.get(), Result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return;
  }
  if (error == SSL_ERROR_ZERO_RETURN) {
    ERR_clear_error();
    Ending_ = TEnding::Closed;
    return;
  }
  // Anything else after the handshake (bytes that are no record, a record that does not
  // decrypt, a fatal alert) leaves nothing of the stream to trust.
  NoteFailure(Result, nullptr);
  Ending_ = TEnding::Failed;
}

bool TTlsSession::HasPlaintext() {
  if (Ending_ != TEnding::Open) return false;
  if (SSL_pending(State_->Ssl.get()) > 0) return true;
  if (BIO_ctrl_pending(State_->In) == 0) return false;
  // Whole records may wait undecrypted: a peek decrypts one without taking its bytes.
  ERR_clear_error();
  char c;
  const int n = SSL_peek(State_->Ssl.get(), &c, 1);
  if (n > 0) return true;
  NoteReadEnd(n);
  return false;
}

std::int64_t TTlsSession::BufferedBytes() {
  return static_cast<std::int64_t>(SSL_pending(State_->Ssl.get())) +
         static_cast<std::int64_t>(BIO_ctrl_pending(State_->In));
}

TTlsInfo TTlsSession::Info() const {
  TTlsInfo info;
  SSL* ssl = State_->Ssl.get();
  info.Protocol = SSL_get_version(ssl);
  if (const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl))
    info.Cipher = SSL_CIPHER_get_name(cipher);
  if (X509* cert = SSL_get0_peer_certificate(ssl)) {
    info.Subject = NameText(X509_get_subject_name(cert));
    info.Issuer = NameText(X509_get_issuer_name(cert));
    info.NotAfter = TimeText(X509_get0_notAfter(cert));
    info.Sha256 = ColonPairs(Sha256Digits(cert));
  }
  info.Verified =
      SSL_get_verify_mode(ssl) != SSL_VERIFY_NONE && SSL_get_verify_result(ssl) == X509_V_OK;
  info.Pinned = State_->PinMatched;
  return info;
}

TTlsInfo TTlsSession::PeerCertificate() const {
  TTlsInfo info;
  X509* cert = State_->Leaf ? State_->Leaf.get() : SSL_get0_peer_certificate(State_->Ssl.get());
  if (cert == nullptr) return info;
  info.Subject = NameText(X509_get_subject_name(cert));
  info.Issuer = NameText(X509_get_issuer_name(cert));
  info.NotAfter = TimeText(X509_get0_notAfter(cert));
  info.Sha256 = ColonPairs(Sha256Digits(cert));
  return info;
}

}  // namespace net

std::string TlsLibraryVersion() {
  return OpenSSL_version(OPENSSL_VERSION);
}
