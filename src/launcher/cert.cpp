// The self-signed certificate: a fresh key, certificate and their files on every start.
#include "launcher/cert.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/platform.hpp"
#include "launcher/startuptext.hpp"
#include "launcher/workplace.hpp"

namespace launcher {
namespace {

constexpr std::string_view hosts = "127.0.0.1";
constexpr const char* certDir = "./cert";
// Where a cert/ that cannot be written goes, beside it.
constexpr std::string_view asideName = "lumetra-mypage.cert-old";
constexpr long validSeconds = 31'536'000;

template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Bignum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// The message of OpenSSL's latest error, with what was being done.
std::string sslError(std::string_view doing) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return std::string(doing) + ": " + text;
}

bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// Every host that parses as an address becomes an IP entry, the rest DNS names.
bool addAlternativeNames(X509* cert) {
  Names names(sk_GENERAL_NAME_new_null());
  if (!names) return false;
  std::string_view rest = hosts;
  for (;;) {
    std::size_t comma = rest.find(',');
    std::string host(rest.substr(0, comma));
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (!name) return false;
    if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str())) {
      GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
    } else {
      ERR_clear_error();
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      ASN1_STRING_set(dns, host.data(), static_cast<int>(host.size()));
      GENERAL_NAME_set0_value(name, GEN_DNS, dns);
    }
    sk_GENERAL_NAME_push(names.get(), name);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return X509_add1_ext_i2d(cert, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

// Serial number uniform in [0, 2^128) from the system's secure random source.
bool setRandomSerial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_priv_bytes(bytes, sizeof bytes) != 1) return false;
  Bignum serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
  return serial && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

Error makeCertificate(EVP_PKEY* key, Cert& out) {
  Cert cert(X509_new());
  if (!cert) return sslError("certificate");
  X509_set_version(cert.get(), X509_VERSION_3);
  if (!setRandomSerial(cert.get())) return sslError("serial number");

  std::time_t notBefore = std::time(nullptr);
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), notBefore + validSeconds)) {
    return sslError("validity");
  }

  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (!X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("Acme Co"), -1, -1, 0) ||
      !X509_set_issuer_name(cert.get(), subject)) {
    return sslError("subject");
  }

  Key pub(publicKey(key));
  if (!pub || !X509_set_pubkey(cert.get(), pub.get())) return sslError("public key");

  if (!addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !addExtension(cert.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addAlternativeNames(cert.get())) {
    return sslError("extensions");
  }
  if (X509_sign(cert.get(), key, EVP_sha256()) == 0) return sslError("signing");
  out = std::move(cert);
  return std::nullopt;
}

// PEM text produced by write into a memory buffer.
template <class Write>
std::string pemText(Write write) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || !write(bio.get())) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A failed step on a file: what was done, to which file, and why.
struct Fault {
  std::string doing;
  std::string what;
  std::error_code ec;
};

std::optional<Fault> writeFile(const char* path, const std::string& text, unsigned mode,
                               bool readWrite) {
  std::error_code ec;
  int fd = platform::openTruncate(path, mode, readWrite, ec);
  if (ec) return Fault{"open", path, ec};
  platform::writeAll(fd, text, ec);
  std::error_code closeEc;
  platform::closeFile(fd, closeEc);
  if (!ec) ec = closeEc;
  if (ec) return Fault{"write", path, ec};
  return std::nullopt;
}

std::optional<Fault> writeFiles(const std::string& certPem, const std::string& keyPem) {
  std::error_code ec;
  platform::makeDirectories(certDir, 0755, ec);
  if (ec) return Fault{"mkdir", "./cert", ec};
  if (auto fault = writeFile("cert/cert.pem", certPem, 0666, true)) return fault;
  // Opening an existing file keeps its mode, which may let anyone read it:
  // the key is always written to a file made anew, for the owner alone.
  platform::removeFile("cert/key.pem", ec);
  if (ec) return Fault{"remove", "cert/key.pem", ec};
  return writeFile("cert/key.pem", keyPem, 0600, false);
}

bool refused(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// A cert/ that this user may not write in, or whose files they may not
// write (one that a start with sudo made), is set aside under a name of the
// program's own, for the files to be made anew; the old one goes if it can,
// as a leftover. False when it cannot be moved.
bool setAside() {
  std::error_code ec;
  const std::filesystem::path aside = freshPlace({}, asideName);
  platform::renameFile(certDir, aside, ec);
  if (ec) return false;
  removeLeftover(aside);
  return true;
}

}  // namespace

EVP_PKEY* publicKey(EVP_PKEY* privateKey) {
  if (!privateKey || EVP_PKEY_get_base_id(privateKey) != EVP_PKEY_RSA) return nullptr;
  unsigned char* der = nullptr;
  int size = i2d_PUBKEY(privateKey, &der);
  if (size <= 0) return nullptr;
  const unsigned char* p = der;
  EVP_PKEY* pub = d2i_PUBKEY(nullptr, &p, size);
  OPENSSL_free(der);
  return pub;
}

CertificateKey makeCertificateKey() {
  PrivateKey key(EVP_RSA_gen(2048));
  // OpenSSL keeps its errors per thread: the text is taken here.
  if (!key) return {nullptr, sslError("RSA key")};
  return {std::move(key), std::nullopt};
}

Error generate_cert() {
  return generate_cert(makeCertificateKey());
}

Error generate_cert(CertificateKey made) {
  for (const std::filesystem::path& left : certificateLeftovers()) removeLeftover(left);

  if (made.error) return made.error;
  const PrivateKey& key = made.key;

  Cert cert;
  if (Error error = makeCertificate(key.get(), cert)) return error;

  std::string certPem = pemText([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()) == 1; });
  if (certPem.empty()) return sslError("certificate PEM");
  std::string keyPem = pemText([&](BIO* b) {
    return PEM_write_bio_PKCS8PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  if (keyPem.empty()) return sslError("private key PEM");

  std::optional<Fault> fault = writeFiles(certPem, keyPem);
  if (fault && refused(fault->ec) && setAside()) fault = writeFiles(certPem, keyPem);
  if (fault) return startup::fileFault(fault->doing, fault->what, fault->ec);
  return std::nullopt;
}

std::vector<std::filesystem::path> certificateLeftovers() {
  return workingPlaces({}, asideName);
}

}  // namespace launcher
