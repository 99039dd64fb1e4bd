/*
 * Makes P-256 keys and X.509 certificates with OpenSSL and writes them as PEM files. The
 * constructor creates a self-signed CA and keeps its key and certificate in memory, and Issue
 * signs server certificates with them, or with the new key itself on request. The helpers return
 * raw OpenSSL objects that their caller must free.
 */
#include "support/TestPki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace support {

namespace {

struct TFileCloser {
  // unique_ptr skips its deleter for a null pointer, so a failed fopen never gets here.
  void operator()(FILE* f) const { std::fclose(f); }
};

EVP_PKEY* NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw std::runtime_error("cannot make a test key");
  return key;
}

void AddExtension(X509* Cert, X509* Issuer, int Nid, const std::string& Value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, Issuer, Cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, Nid, Value.c_str());
  if (ext == nullptr) throw std::runtime_error("bad test certificate extension " + Value);
  // X509_add_ext stores a copy, so ext still has to be freed here.
  X509_add_ext(Cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* MakeCert(EVP_PKEY* Key, const std::string& CommonName, long FromDays, long ToDays,
               X509* Issuer, EVP_PKEY* IssuerKey, bool Ca, const std::vector<std::string>& Alt) {
  // Shared by all TestPki objects and raised before use, so the first certificate gets serial 2.
  // CAs made by different objects bear the same name, and the running number keeps their
  // certificates apart. It is not locked, so certificates must not be made from several threads at
  // once.
  static long serial = 1;
  X509* cert = X509_new();
  // Versions are counted from zero: 2 stands for version 3, which extensions need.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial);
  // Both limits are offsets from now in seconds: -1 day gives -86400. A negative ToDays makes a
  // certificate that has already expired.
  X509_gmtime_adj(X509_getm_notBefore(cert), FromDays * 86400L);
  X509_gmtime_adj(X509_getm_notAfter(cert), ToDays * 86400L);
  X509_set_pubkey(cert, Key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Brindlewick Tests"), -1, -1,
                             0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(CommonName.c_str()), -1, -1, 0);
  // Without an Issuer the certificate names itself, so its subject must be complete before it is
  // copied as the issuer.
  X509* issuer = Issuer != nullptr ? Issuer : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(issuer));
  if (Ca) {
    AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert, issuer, NID_ext_key_usage, "serverAuth");
    std::string alt;
    // Gives OpenSSL's list form, such as DNS:localhost,IP:127.0.0.1.
    for (const std::string& a : Alt) alt += (alt.empty() ? "" : ",") + a;
    if (!alt.empty()) AddExtension(cert, issuer, NID_subject_alt_name, alt);
  }
  // The hash is taken from the certificate's public key, which must therefore be set by now.
  AddExtension(cert, issuer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers everything set above.
  X509_sign(cert, IssuerKey != nullptr ? IssuerKey : Key, EVP_sha256());
  return cert;
}

void WritePem(const std::string& Path, const std::vector<X509*>& Certs, EVP_PKEY* Key) {
  std::unique_ptr<FILE, TFileCloser> f(std::fopen(Path.c_str(), "w"));
  if (!f) throw std::runtime_error("cannot write " + Path);
  for (X509* c : Certs) PEM_write_X509(f.get(), c);
  // No cipher is given, so the key is written unencrypted and loads without a passphrase.
  if (Key != nullptr) PEM_write_PrivateKey(f.get(), Key, nullptr, nullptr, 0, nullptr, nullptr);
}

}  // namespace

struct TestPki::TKeys {
  EVP_PKEY* Key = nullptr;
  X509* Cert = nullptr;
  // Both calls accept null, so this also cleans up when the constructor throws before the
  // certificate exists.
  ~TKeys() {
    X509_free(Cert);
    EVP_PKEY_free(Key);
  }
};

TestPki::TestPki(std::string Dir) : Dir_(std::move(Dir)), Keys_(std::make_unique<TKeys>()) {
  Keys_->Key = NewKey();
  Keys_->Cert = MakeCert(Keys_->Key, "Brindlewick Test CA", -1, 3650, nullptr, nullptr, true, {});
  CaFile_ = Dir_ + "/ca.pem";
  WritePem(CaFile_, {Keys_->Cert}, nullptr);
}

// Defined here because deleting through unique_ptr needs the complete TKeys.
TestPki::~TestPki() = default;

TestCertificate TestPki::Issue(const std::string& Name, const CertificateRequest& Request) {
  EVP_PKEY* key = NewKey();
  X509* cert = Request.SelfSigned
                   ? MakeCert(key, Request.CommonName, Request.ValidFromDays, Request.ValidToDays,
                              nullptr, nullptr, false, Request.AltNames)
                   : MakeCert(key, Request.CommonName, Request.ValidFromDays, Request.ValidToDays,
                              Keys_->Cert, Keys_->Key, false, Request.AltNames);
  TestCertificate out{Dir_ + "/" + Name + ".pem", Dir_ + "/" + Name + ".key"};
  if (Request.SelfSigned)
    WritePem(out.ChainFile, {cert}, nullptr);
  else
    WritePem(out.ChainFile, {cert, Keys_->Cert}, nullptr);
  WritePem(out.KeyFile, {}, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

std::string FingerprintOf(const std::string& PemFile) {
  std::FILE* f = std::fopen(PemFile.c_str(), "r");
  if (f == nullptr) return {};
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (cert == nullptr) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha256(), md, &len);
  X509_free(cert);
  std::string text;
  char pair[3];
  // The 32 bytes of a SHA-256 digest give 32 pairs and 31 colons, 95 characters in all.
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(pair, sizeof pair, "%02X", md[i]);
    text += (i == 0 ? "" : ":") + std::string(pair);
  }
  return text;
}

}  // namespace support
