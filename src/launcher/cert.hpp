// The self-signed certificate written on every start.
#pragma once
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "base/error.hpp"

namespace launcher {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PrivateKey = std::unique_ptr<EVP_PKEY, KeyFree>;

// A fresh 2048-bit RSA key for the certificate, or why none could be made.
// Making it writes nothing, so that it can be made on another thread while
// the start goes on.
struct CertificateKey {
  PrivateKey key;
  Error error;
};
CertificateKey makeCertificateKey();

// Writes made's key and a self-signed certificate for the hosts with it to
// cert/key.pem and cert/cert.pem; made's error when it has no key. A cert/
// whose files this user may not write is set aside and made anew, left over
// with one line on standard error where it cannot be removed.
Error generate_cert(CertificateKey made);

// The same with a key made here.
Error generate_cert();

// The set-aside certificate folders that earlier starts left, which the next
// certificate's start removes.
std::vector<std::filesystem::path> certificateLeftovers();

// The public half of an RSA private key; null for any other kind of key.
EVP_PKEY* publicKey(EVP_PKEY* privateKey);

}  // namespace launcher
