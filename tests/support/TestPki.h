#pragma once
// A certificate authority made at test time, with the OpenSSL API, into a directory:
// its certificate (the trust anchor a client is given) and server certificates signed by
// it, valid, expired or self-signed, for the names a test needs.

#include <memory>
#include <string>
#include <vector>

namespace support {

struct TestCertificate {
  std::string ChainFile;  // PEM: the server's certificate, then the CA's (as servers send them)
  std::string KeyFile;    // PEM: the server's private key
};

struct CertificateRequest {
  std::string CommonName = "localhost";
  // "DNS:name" or "IP:address" entries of subjectAltName.
  std::vector<std::string> AltNames = {"DNS:localhost", "IP:127.0.0.1"};
  long ValidFromDays = -1;  // relative to now
  long ValidToDays = 30;
  bool SelfSigned = false;  // signed by its own key instead of the CA's
};

// The SHA-256 fingerprint of the first certificate of a PEM file, "AB:CD:..." as OpenSSL prints
// it; empty when the file holds none.
std::string FingerprintOf(const std::string& PemFile);

class TestPki {
 public:
  // Makes the CA in Dir (which must exist).
  explicit TestPki(std::string Dir);
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // The CA's certificate (PEM).
  const std::string& CaFile() const { return CaFile_; }
  // Issues a certificate; Name makes the file names unique.
  TestCertificate Issue(const std::string& Name, const CertificateRequest& Request = {});

 private:
  struct TKeys;
  std::string Dir_;
  std::string CaFile_;
  std::unique_ptr<TKeys> Keys_;
};

}  // namespace support
