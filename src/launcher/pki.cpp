// OpenSSL building blocks of certificates, keys and their files.
#include "launcher/pki.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "base/platform.hpp"

namespace launcher {
namespace {

using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// PEM text produced by write into a memory buffer.
template <class Write>
std::string pemText(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  // The empty string stands for failure, so write has to answer true only when the whole text went
  // out.
  if (!bio || !write(bio.get())) return {};
  char* data = nullptr;
  // The BIO keeps ownership of data, so the bytes are copied into the string before bio is freed
  // at the return.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The BIO reads straight from pem without copying it, so the text must outlive it; both callers
// use it up within their own call.
Bio readingBio(std::string_view pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

}  // namespace

std::string sslError(std::string_view doing) {
  // Takes the earliest error in the thread's queue and drops the rest, so that a later message
  // cannot report a leftover. With an empty queue the code is 0 and the text stays "unknown
  // error".
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(doing) + ": " + text;
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The two certificates let OpenSSL derive values such as key identifiers from them, so cert
  // needs its public key before such an extension is added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext appends (-1) a copy, so ext is freed here either way.
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_priv_bytes(bytes, sizeof bytes) != 1) return false;
  Bignum serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  // The number is written into the serial object that cert already owns; the returned pointer is
  // that same object and must not be freed.
  return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool setValidity(X509* cert, std::time_t notBefore, long seconds) {
  return ASN1_TIME_set(X509_getm_notBefore(cert), notBefore) &&
         ASN1_TIME_set(X509_getm_notAfter(cert), notBefore + seconds);
}

std::string certificatePem(X509* cert) {
  return pemText([&](BIO* b) { return PEM_write_bio_X509(b, cert) == 1; });
}

std::string privateKeyPem(EVP_PKEY* key) {
  return pemText([&](BIO* b) {
    // No cipher and no passphrase: the text holds the key unencrypted, so its protection rests on
    // where it is written.
    return PEM_write_bio_PKCS8PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
}

std::vector<Cert> certificatesFromPem(std::string_view pem) {
  Bio bio = readingBio(pem);
  std::vector<Cert> certs;
  if (!bio) return certs;
  // Each read goes on behind the certificate before it and hands over a new X509, which Cert then
  // owns.
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certs.emplace_back(cert);
  }
  // The end of the text reads as "no start line"; anything else is damage.
  const unsigned long last = ERR_peek_last_error();
  ERR_clear_error();
  // Two good certificates followed by a damaged one give an empty list, not two.
  if (ERR_GET_REASON(last) != PEM_R_NO_START_LINE) certs.clear();
  return certs;
}

Key privateKeyFromPem(std::string_view pem) {
  Bio bio = readingBio(pem);
  Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  ERR_clear_error();
  return key;
}

Error writeFile(const std::filesystem::path& path, const std::string& text, unsigned mode,
                bool readWrite) {
  std::error_code ec;
  int fd = platform::openTruncate(path, mode, readWrite, ec);
  if (ec) return "open " + path.generic_string() + ": " + ec.message();
  platform::writeAll(fd, text, ec);
  std::error_code closeEc;
  // Closed after a failed write too. The separate code keeps the write's error from being
  // overwritten, while a failed close alone still counts as a failed write.
  platform::closeFile(fd, closeEc);
  if (!ec) ec = closeEc;
  if (ec) return "write " + path.generic_string() + ": " + ec.message();
  return std::nullopt;
}

Error writePrivateFile(const std::filesystem::path& path, const std::string& text) {
  std::error_code ec;
  platform::removeFile(path, ec);
  // Stops here rather than write the text into the old file with its old mode.
  if (ec) return "remove " + path.generic_string() + ": " + ec.message();
  return writeFile(path, text, 0600, false);
}

EVP_PKEY* publicKey(EVP_PKEY* privateKey) {
  if (!privateKey || EVP_PKEY_get_base_id(privateKey) != EVP_PKEY_RSA) return nullptr;
  unsigned char* der = nullptr;
  // Only the public part is encoded, so the key decoded from it carries nothing private. The
  // caller owns that key.
  int size = i2d_PUBKEY(privateKey, &der);
  if (size <= 0) return nullptr;
  // d2i_PUBKEY moves the pointer it is given; der has to keep the start of the buffer for
  // OPENSSL_free.
  const unsigned char* p = der;
  EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, size);
  OPENSSL_free(der);
  return pub;
}

}  // namespace launcher
