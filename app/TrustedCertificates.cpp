/*
 * Keeps a list of sites, each with the one certificate fingerprint trusted there, and converts
 * entries to and from text lines. Whatever Trust and FromLine accept passes through SiteName and
 * NormalFingerprint first, so that lookups can compare plain strings. Both helpers return an empty
 * string for input they cannot use, and their callers take that as a refusal.
 */
#include "app/TrustedCertificates.h"

#include <algorithm>

#include "http/UrlSplit.h"
#include "platform/AsciiText.h"

namespace {

constexpr std::size_t FingerprintBytes = 32;

bool IsPort(std::string_view port) {
  // Five digits at most also keep the sum below within an int.
  if (port.empty() || port.size() > 5) return false;
  int value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Gives one spelling per host: "[FE80::1]" and "fe80::1" with port "443" both become
// "[fe80::1]:443". The brackets come off first and go back on only where the host holds a colon,
// which keeps the port apart from the address.
std::string TTrustedCertificates::SiteName(std::string_view host, std::string_view port) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  if (host.empty() || !IsPort(port)) return {};
  // Names and addresses allow no blank, bracket or slash; such a "host" names no site.
  if (host.find_first_of(" \t[]/") != std::string_view::npos) return {};
  std::string site(host);
  std::transform(site.begin(), site.end(), site.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  if (site.find(':') != std::string::npos) site = "[" + site + "]";
  return site + ":" + std::string(port);
}

std::string TTrustedCertificates::NormalFingerprint(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c == ':') continue;
    if (HexValue(c) < 0) return {};
    // Upper case is the stored form, so fingerprints that differ only in case compare equal.
    digits += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // A SHA-256 value has 32 bytes, hence 64 digits; with a colon between pairs the text is 95
  // characters long.
  if (digits.size() != 2 * FingerprintBytes) return {};
  // Colons, when given, separate pairs and nothing else.
  if (text.find(':') != std::string_view::npos && text.size() != 3 * FingerprintBytes - 1)
    return {};
  std::string normal;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (!normal.empty()) normal += ':';
    normal += digits.substr(i, 2);
  }
  return normal;
}

std::string TTrustedCertificates::SiteOfUrl(const std::string& url) {
  std::string proto, user, pass, host, port, path;
  SplitUrl(url, proto, user, pass, host, port, path);
  if (!platform::ascii::EqualsNoCase(proto, "https")) return {};
  // A URL without a port gets 443, so it names the same site as one that spells the port out.
  return SiteName(host, port.empty() ? "443" : port);
}

std::optional<std::string> TTrustedCertificates::Find(std::string_view host,
                                                      std::string_view port) const {
  const std::string site = SiteName(host, port);
  for (const TTrustedCertificate& entry : Entries_) {
    // An unusable host or port gives an empty site, which must match no entry.
    if (!site.empty() && entry.Site == site) return entry.Sha256;
  }
  return std::nullopt;
}

bool TTrustedCertificates::Trust(std::string_view host, std::string_view port,
                                 std::string_view sha256) {
  const std::string site = SiteName(host, port);
  const std::string fingerprint = NormalFingerprint(sha256);
  // Both are checked before Forget runs, so a malformed fingerprint leaves the site's present
  // entry in place.
  if (site.empty() || fingerprint.empty()) return false;
  // Removing the old entry first keeps one per site; Find returns the first match and would
  // otherwise go on giving the old fingerprint.
  Forget(site);
  Entries_.push_back({site, fingerprint});
  return true;
}

// The name is compared as it stands, so it has to be in SiteName's form. It must not be a view of
// an entry's own Site, since the removal moves entries while still comparing.
bool TTrustedCertificates::Forget(std::string_view site) {
  const auto end = std::remove_if(Entries_.begin(), Entries_.end(),
                                  [site](const TTrustedCertificate& e) { return e.Site == site; });
  const bool found = end != Entries_.end();
  Entries_.erase(end, Entries_.end());
  return found;
}

std::string TTrustedCertificates::ToLine(const TTrustedCertificate& entry) {
  return entry.Site + " " + entry.Sha256;
}

std::optional<TTrustedCertificate> TTrustedCertificates::FromLine(std::string_view line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view site = line.substr(0, blank);
  // The last colon splits off the port, as an IPv6 host has colons of its own: "[::1]:443" gives
  // "[::1]" and "443".
  const std::size_t colon = site.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Normalised again on reading, so a line with a lower-case fingerprint or an upper-case host
  // still yields an entry that Find can match.
  TTrustedCertificate entry{SiteName(site.substr(0, colon), site.substr(colon + 1)),
                            NormalFingerprint(line.substr(blank + 1))};
  if (entry.Site.empty() || entry.Sha256.empty()) return std::nullopt;
  return entry;
}
