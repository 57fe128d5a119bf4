// OpenSSL building blocks shared by the start's certificate and the local
// authority: owning handles, the parts of a certificate, PEM text and the
// files that hold it.
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace launcher {

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;

// A certificate authority's certificate with its private key, which signs others.
struct Issuer {
  Cert cert;
  Key key;
};

// The message of OpenSSL's latest error, with what was being done.
std::string sslError(std::string_view doing);

// Adds the extension nid with OpenSSL's configuration text value (such as
// "critical,CA:FALSE"); issuer is the signing certificate, cert itself when
// self-signed.
bool addExtension(X509* cert, X509* issuer, int nid, const char* value);

// Serial number uniform in [0, 2^128) from the system's secure random source.
bool setRandomSerial(X509* cert);

// Valid from notBefore for seconds.
bool setValidity(X509* cert, std::time_t notBefore, long seconds);

// The certificate, and a private key in PKCS #8, as PEM text; empty on failure.
std::string certificatePem(X509* cert);
std::string privateKeyPem(EVP_PKEY* key);

// The certificates of PEM text in order; empty when there is none or any fails to parse.
std::vector<Cert> certificatesFromPem(std::string_view pem);

// The private key of PEM text; null when it holds none.
Key privateKeyFromPem(std::string_view pem);

// Writes text to the file at path, made with mode if missing and truncated if
// present (read-write when readWrite).
Error writeFile(const std::filesystem::path& path, const std::string& text, unsigned mode,
                bool readWrite);

// Writes text to a file made anew at path for its owner alone: opening an
// existing file keeps its mode, which may let anyone read it.
Error writePrivateFile(const std::filesystem::path& path, const std::string& text);

// The public half of an RSA private key; null for any other kind of key.
EVP_PKEY* publicKey(EVP_PKEY* privateKey);

}  // namespace launcher
