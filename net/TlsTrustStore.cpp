// The hashed directory is searched first, one file per issuer looked up. The bundle file is
// read only when the directory has no certificate for an issuer the verification needs
// (a system without the hashed links, or an SSL_CERT_FILE of its own); it is then loaded
// whole, once, as OpenSSL's default paths would have loaded it up front.

#include "net/TlsTrustStore.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cstdlib>
#include <string>

namespace net::trust {
namespace {

// The lookup's method data: 0 until the bundle has been read.
void* const kLoaded = reinterpret_cast<void*>(1);

std::string BundlePath() {
  const char* fromEnv = std::getenv(X509_get_default_cert_file_env());
  return fromEnv != nullptr ? fromEnv : X509_get_default_cert_file();
}

int FindInStore(X509_STORE* Store, X509_LOOKUP_TYPE Type, const X509_NAME* Name, X509_OBJECT* Ret) {
  if (X509_STORE_lock(Store) != 1) return 0;
  X509_OBJECT* found = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(Store), Type,
                                                       const_cast<X509_NAME*>(Name));
  // A lookup hands back a borrowed reference (the store keeps the object; the caller takes
  // its own), so the reference that set1 adds is given back at once.
  int ok = 0;
  if (found != nullptr) {
    if (Type == X509_LU_X509) {
      X509* cert = X509_OBJECT_get0_X509(found);
      ok = X509_OBJECT_set1_X509(Ret, cert);
      if (ok == 1) X509_free(cert);
    } else if (Type == X509_LU_CRL) {
      X509_CRL* crl = X509_OBJECT_get0_X509_CRL(found);
      ok = X509_OBJECT_set1_X509_CRL(Ret, crl);
      if (ok == 1) X509_CRL_free(crl);
    }
  }
  X509_STORE_unlock(Store);
  return ok;
}

int BundleBySubject(X509_LOOKUP* Lookup, X509_LOOKUP_TYPE Type, const X509_NAME* Name,
                    X509_OBJECT* Ret) {
  if (X509_LOOKUP_get_method_data(Lookup) == kLoaded) return 0;
  X509_LOOKUP_set_method_data(Lookup, kLoaded);
  // A bundle that is missing or unreadable adds nothing, as with the default paths.
  if (X509_load_cert_crl_file(Lookup, BundlePath().c_str(), X509_FILETYPE_PEM) <= 0) {
    ERR_clear_error();
    return 0;
  }
  return FindInStore(X509_LOOKUP_get_store(Lookup), Type, Name, Ret);
}

// One method for the process: OpenSSL keeps a pointer to it in every store that uses it.
X509_LOOKUP_METHOD* BundleMethod() {
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* m = X509_LOOKUP_meth_new("system bundle, read when first needed");
    if (m != nullptr) X509_LOOKUP_meth_set_get_by_subject(m, BundleBySubject);
    return m;
  }();
  return method;
}

}  // namespace

bool UseSystemTrust(SSL_CTX* Ctx) {
  X509_STORE* store = SSL_CTX_get_cert_store(Ctx);
  X509_LOOKUP* dir = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (dir == nullptr || X509_LOOKUP_add_dir(dir, nullptr, X509_FILETYPE_DEFAULT) != 1) return false;
  X509_LOOKUP_METHOD* method = BundleMethod();
  return method != nullptr && X509_STORE_add_lookup(store, method) != nullptr;
}

}  // namespace net::trust
