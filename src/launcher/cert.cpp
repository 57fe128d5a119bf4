// The start's certificate: a fresh key, certificate and their files on every start.
#include "launcher/cert.hpp"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/platform.hpp"
#include "launcher/startuptext.hpp"
#include "launcher/workplace.hpp"

namespace launcher {
namespace {

constexpr std::string_view hosts = "127.0.0.1";
constexpr const char* certDir = "./cert";
// Where a cert/ that cannot be written goes, beside it.
constexpr std::string_view asideName = "lumetra-mypage.cert-old";
// 365 days of 86,400 seconds each.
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
      // The set0 call hands ip over to name, so it must not be freed here.
      GENERAL_NAME_set0_value(name, GEN_IPADD, ip);
    } else {
      // Not being an address is no failure, so anything the parse queued is dropped before
      // sslError could pick it up.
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

// A failed step on a file: what was done, to which file, and why.
struct Fault {
  std::string doing;
  std::string what;
  std::error_code ec;
};

std::optional<Fault> writeOne(const char* path, const std::string& text, unsigned mode,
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
  if (auto fault = writeOne("cert/cert.pem", certPem, 0666, true)) return fault;
  // Opening an existing file keeps its mode, which may let anyone read it:
  // the key is always written to a file made anew, for the owner alone.
  platform::removeFile("cert/key.pem", ec);
  if (ec) return Fault{"remove", "cert/key.pem", ec};
  return writeOne("cert/key.pem", keyPem, 0600, false);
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

using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;

// OpenSSL asks at every candidate prime whether to go on.
int goOnUntilTaken(EVP_PKEY_CTX* ctx) {
  const auto* taken = static_cast<const std::atomic<bool>*>(EVP_PKEY_CTX_get_app_data(ctx));
  return taken->load(std::memory_order_relaxed) ? 0 : 1;
}

}  // namespace

Key searchForKey(std::atomic<bool>& taken) {
  KeyContext ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), 2048) <= 0) {
    return nullptr;
  }
  EVP_PKEY_CTX_set_app_data(ctx.get(), &taken);
  EVP_PKEY_CTX_set_cb(ctx.get(), goOnUntilTaken);
  EVP_PKEY* made = nullptr;
  if (EVP_PKEY_keygen(ctx.get(), &made) <= 0) return nullptr;
  return Key(made);
}

CertificateKey makeCertificateKey() {
  // How long a key takes is luck: how far from their random starts its
  // primes lie, from a quarter to four times the usual. Several searches run
  // at once, one per processor given but the one that the player archive's
  // unpacking meanwhile has, up to four, and two on two processors, where
  // the unpacking is short; the first key found is kept and the other
  // searches stop at their next candidate.
  const unsigned processors = platform::processorsGiven();
  const unsigned searches = processors < 2 ? 1 : std::clamp(processors, 3u, 5u) - 1;
  std::atomic<bool> taken{false};
  Key found;
  auto search = [&] {
    Key key = searchForKey(taken);
    if (key && !taken.exchange(true)) found = std::move(key);
  };
  std::vector<std::thread> others;
  try {
    while (others.size() + 1 < searches) others.emplace_back(search);
  } catch (const std::system_error&) {
    // Fewer searches where no more threads can be made.
  }
  search();
  for (std::thread& other : others) other.join();
  // OpenSSL keeps its errors per thread: the text is taken here, and a
  // search stopped here leaves an error that a found key makes moot.
  if (!found) return {nullptr, sslError("RSA key")};
  ERR_clear_error();
  return {std::move(found), std::nullopt};
}

Error generate_cert(CertificateKey made, const Issuer* issuer) {
  for (const std::filesystem::path& left : certificateLeftovers()) removeLeftover(left);

  if (made.error) return made.error;
  const Key& key = made.key;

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
  std::string keyPem = privateKeyPem(key.get());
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
