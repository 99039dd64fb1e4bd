// The system's trust anchors for a TLS context: the same certificates as OpenSSL's default
// paths (the hashed directory and the bundle file, each overridable through SSL_CERT_DIR and
// SSL_CERT_FILE), without parsing the whole bundle for every connection.

#pragma once

// OpenSSL's context type (SSL_CTX), declared here so that OpenSSL stays out of the headers.
struct ssl_ctx_st;

namespace net::trust {

// Adds the system's trust to Ctx; false when OpenSSL refused (its error queue says why).
bool UseSystemTrust(ssl_ctx_st* Ctx);

}  // namespace net::trust
