#pragma once
// The certificates the user chose to trust, each for one host and port only, by the SHA-256
// fingerprint of the certificate itself. Another certificate at the same place, or the same
// certificate at another, is not trusted by an entry.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct TTrustedCertificate {
  std::string Site;    // "host:port", as SiteName gives it
  std::string Sha256;  // as NormalFingerprint gives it
  bool operator==(const TTrustedCertificate&) const = default;
};

class TTrustedCertificates {
 public:
  // "example.test:8443", "[::1]:8443": the host in lower case, an IPv6 address in brackets (with
  // or without them in `host`), the port as digits. Empty when the host is empty or the port is
  // no number from 1 to 65535.
  static std::string SiteName(std::string_view host, std::string_view port);
  // 32 bytes as upper-case hex pairs joined by ":" ("AB:01:..."), the form OpenSSL prints; taken
  // from hex with or without colons, in either case. Empty for anything else.
  static std::string NormalFingerprint(std::string_view text);

  // The site of an https URL (its port 443 when it names none); empty for another URL.
  static std::string SiteOfUrl(const std::string& url);

  // The fingerprint trusted for the site, if any.
  std::optional<std::string> Find(std::string_view host, std::string_view port) const;
  // Trusts exactly this certificate at this site, in place of one trusted there before. False
  // (and nothing changes) when the site or the fingerprint is not valid.
  bool Trust(std::string_view host, std::string_view port, std::string_view sha256);
  // Forgets the entry of a site as SiteName gives it; false when there was none.
  bool Forget(std::string_view site);

  const std::vector<TTrustedCertificate>& Entries() const { return Entries_; }

  // "site fingerprint", the form of one entry in the settings; nothing for a line that is not
  // one (it is then left out).
  static std::string ToLine(const TTrustedCertificate& entry);
  static std::optional<TTrustedCertificate> FromLine(std::string_view line);

  bool operator==(const TTrustedCertificates&) const = default;

 private:
  std::vector<TTrustedCertificate> Entries_;
};
