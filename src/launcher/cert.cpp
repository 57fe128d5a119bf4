// The start's certificate: a fresh key, certificate and their files on every start.
#include "launcher/cert.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <string_view>

#include "base/platform.hpp"

namespace launcher {
namespace {

constexpr std::string_view hosts = "127.0.0.1";
constexpr long validSeconds = 31'536'000;

using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;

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

Error makeCertificate(EVP_PKEY* key, const Issuer* issuer, Cert& out) {
  Cert cert(X509_new());
  if (!cert) return sslError("certificate");
  X509_set_version(cert.get(), X509_VERSION_3);
  if (!setRandomSerial(cert.get())) return sslError("serial number");
  if (!setValidity(cert.get(), std::time(nullptr), validSeconds)) return sslError("validity");

  X509_NAME* subject = X509_get_subject_name(cert.get());
  if (!X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("Acme Co"), -1, -1, 0) ||
      !X509_set_issuer_name(cert.get(),
                            issuer ? X509_get_subject_name(issuer->cert.get()) : subject)) {
    return sslError("subject");
  }

  Key pub(publicKey(key));
  if (!pub || !X509_set_pubkey(cert.get(), pub.get())) return sslError("public key");

  X509* signer = issuer ? issuer->cert.get() : cert.get();
  if (!addExtension(cert.get(), signer, NID_key_usage,
                    "critical,digitalSignature,keyEncipherment") ||
      !addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") ||
      !addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") ||
      !addAlternativeNames(cert.get())) {
    return sslError("extensions");
  }
  if (X509_sign(cert.get(), issuer ? issuer->key.get() : key, EVP_sha256()) == 0) {
    return sslError("signing");
  }
  out = std::move(cert);
  return std::nullopt;
}

}  // namespace

Error generate_cert(const Issuer* issuer) {
  std::error_code ec;
  platform::makeDirectories("./cert", 0755, ec);
  if (ec) return "mkdir ./cert: " + ec.message();

  Key key(EVP_RSA_gen(2048));
  if (!key) return sslError("RSA key");

  Cert cert;
  if (Error error = makeCertificate(key.get(), issuer, cert)) return error;

  std::string certPem = certificatePem(cert.get());
  if (certPem.empty()) return sslError("certificate PEM");
  // The server sends the whole file as its chain: the leaf, then the one
  // that signed it, so that a browser trusting the root can link the two.
  if (issuer) {
    std::string issuerPem = certificatePem(issuer->cert.get());
    if (issuerPem.empty()) return sslError("certificate PEM");
    certPem += issuerPem;
  }
  if (Error error = writeFile("cert/cert.pem", certPem, 0666, true)) return error;

  std::string keyPem = privateKeyPem(key.get());
  if (keyPem.empty()) return sslError("private key PEM");
  return writePrivateFile("cert/key.pem", keyPem);
}

}  // namespace launcher
