// The local authority: its two certificates made in memory, its files, and
// the check that they still make a usable issuer.
#include "launcher/authority.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include "base/fileio.hpp"
#include "base/platform.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Ten years of 365 days, 315,360,000 seconds. Leap days are not counted, so the end falls two or
// three days before the same calendar date. makeAuthority passes one now for both certificates,
// which gives root and intermediate the same span.
constexpr long validSeconds = 10L * 365 * 24 * 60 * 60;

// The addresses it can vouch for, and a DNS name reserved never to be a real
// host: with IP subtrees alone DNS names would stay unconstrained.
constexpr const char* nameConstraints =
    "critical,permitted;IP:127.0.0.1/255.255.255.255,"
    "permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff,"
    "permitted;DNS:invalid";

// writeAuthority and the readers below share these names: a folder written under other names is
// refused by readIssuer as unreadable.
constexpr const char* intermediateName = "intermediate.pem";
constexpr const char* intermediateKeyName = "intermediate-key.pem";
constexpr const char* rootName = "root.pem";
constexpr const char* fingerprintName = "root.sha256";

using StoreHandle = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;

// The date in UTC, so that it does not depend on the machine's time zone. The text takes ten
// characters and a terminator, such as 2031-04-09, within the sixteen given.
std::string day(std::time_t now) {
  std::tm parts{};
#ifdef _WIN32
  // The Windows function takes its arguments in the opposite order to the POSIX one.
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

bool setName(X509_NAME* name, const std::string& common) {
  auto add = [&](const char* field, const std::string& value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                      0) == 1;
  };
  return add("O", "lumetra-mypage") && add("CN", common);
}

// A CA certificate for key, signed by signerKey as issuer (itself when null).
Error makeCaCertificate(EVP_PKEY* key, X509* issuer, EVP_PKEY* signerKey, const std::string& common,
                        std::time_t now, bool root, Cert& out) {
  Cert cert(X509_new());
  if (!cert) return sslError("certificate");
  X509_set_version(cert.get(), X509_VERSION_3);
  if (!setRandomSerial(cert.get())) return sslError("serial number");
  if (!setValidity(cert.get(), now, validSeconds)) return sslError("validity");
  // The subject is filled in before the issuer name is set, because a root copies its own subject
  // as its issuer.
  if (!setName(X509_get_subject_name(cert.get()), common) ||
      !X509_set_issuer_name(
          cert.get(), issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(cert.get()))) {
    return sslError("subject");
  }
  Key pub(publicKey(key));
  if (!pub || !X509_set_pubkey(cert.get(), pub.get())) return sslError("public key");
  X509* signer = issuer ? issuer : cert.get();
  // The order matters for the root, which is its own signer: the authority key identifier is taken
  // from the signer's subject key identifier, so that one has to be there first. A path length of
  // 1 allows one CA below the root, and 0 allows the intermediate to sign end certificates but no
  // further CA.
  bool added = addExtension(cert.get(), signer, NID_basic_constraints,
                            root ? "critical,CA:TRUE,pathlen:1" : "critical,CA:TRUE,pathlen:0") &&
               addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
               addExtension(cert.get(), signer, NID_name_constraints, nameConstraints) &&
               addExtension(cert.get(), signer, NID_subject_key_identifier, "hash") &&
               addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (added && !root) added = addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  if (!added) return sslError("extensions");
  // Signing comes last, since the signature covers all the fields and extensions set above.
  // X509_sign returns the signature's length, so 0 is its failure.
  if (X509_sign(cert.get(), signerKey, EVP_sha256()) == 0) return sslError("signing");
  out = std::move(cert);
  return std::nullopt;
}

// Sets why only on failure, so after several reads it tells of the last one that failed.
std::optional<std::string> readText(const fs::path& path, std::string& why) {
  std::error_code ec;
  std::optional<std::string> text = readWholeFile(path.string(), ec);
  if (!text) why = path.generic_string() + ": " + ec.message();
  return text;
}

// The intermediate verifies up to the root at this moment: signature,
// validity of both, CA constraints.
bool verifiesAgainst(X509* intermediate, X509* root) {
  // The store takes its own reference to root, and both certificates remain the caller's. The
  // context is declared after the store it uses, and so is freed before it.
  StoreHandle store(X509_STORE_new());
  StoreContext ctx(X509_STORE_CTX_new());
  if (!store || !ctx || X509_STORE_add_cert(store.get(), root) != 1 ||
      X509_STORE_CTX_init(ctx.get(), store.get(), intermediate, nullptr) != 1) {
    return false;
  }
  // The call can return 0 or a negative number on failure, so only exactly 1 counts as verified.
  const bool ok = X509_verify_cert(ctx.get()) == 1;
  // A failed verification may leave entries in this thread's OpenSSL error queue, which could
  // otherwise be taken for the cause of a later failure.
  ERR_clear_error();
  return ok;
}

}  // namespace

std::string derOf(X509* cert) {
  unsigned char* der = nullptr;
  // Given a null pointer, i2d_X509 allocates the buffer itself, which is why it is released with
  // OPENSSL_free after the copy.
  const int size = i2d_X509(cert, &der);
  if (size <= 0) return {};
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

std::string sha256Hex(std::string_view der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    // The high four bits come first: byte 0xaf gives index 10, then 15, and so "af". The 32 bytes
    // of a digest make 64 characters.
    hex += digits[digest[i] >> 4];
    hex += digits[digest[i] & 15];
  }
  return hex;
}

// Assigns out only after both certificates are made, so an error leaves the caller's authority as
// it was.
Error makeAuthority(std::string_view user, std::time_t now, Authority& out) {
  const std::string whose = " (" + std::string(user) + ", " + day(now) + ")";
  Key intermediateKey(EVP_RSA_gen(2048));
  if (!intermediateKey) return sslError("RSA key");
  Cert root;
  Cert intermediate;
  {
    // Freeing the key clears its private numbers from memory.
    Key rootKey(EVP_RSA_gen(2048));
    if (!rootKey) return sslError("RSA key");
    if (Error error = makeCaCertificate(rootKey.get(), nullptr, rootKey.get(),
                                        "lumetra-mypage local authority for 127.0.0.1" + whose, now,
                                        true, root)) {
      return error;
    }
    // Needs the finished root, whose subject becomes the issuer name, and its key, which exists
    // only until this block ends.
    if (Error error = makeCaCertificate(intermediateKey.get(), root.get(), rootKey.get(),
                                        "lumetra-mypage intermediate for 127.0.0.1" + whose, now,
                                        false, intermediate)) {
      return error;
    }
  }
  out.root = std::move(root);
  out.intermediate.cert = std::move(intermediate);
  out.intermediate.key = std::move(intermediateKey);
  return std::nullopt;
}

Error writeAuthority(const fs::path& dir, const Authority& authority) {
  std::error_code ec;
  platform::makePrivateDirectory(dir, ec);
  if (ec) return "mkdir " + dir.generic_string() + ": " + ec.message();
  // Everything is encoded before the first file is written, so a failed encoding leaves files
  // already in the folder untouched.
  const std::string rootDer = derOf(authority.root.get());
  const std::string intermediatePem = certificatePem(authority.intermediate.cert.get());
  const std::string keyPem = privateKeyPem(authority.intermediate.key.get());
  const std::string rootPem = certificatePem(authority.root.get());
  if (rootDer.empty() || intermediatePem.empty() || keyPem.empty() || rootPem.empty()) {
    return sslError("PEM");
  }
  // The four files are not replaced as one. If a later write fails, new files may stand beside old
  // ones, and readIssuer then refuses the mixture because key, signature or fingerprint no longer
  // agree.
  if (Error error = writePrivateFile(dir / intermediateKeyName, keyPem)) return error;
  if (Error error = writeFile(dir / intermediateName, intermediatePem, 0644, false)) return error;
  if (Error error = writeFile(dir / rootName, rootPem, 0644, false)) return error;
  return writeFile(dir / fingerprintName, sha256Hex(rootDer) + "\n", 0644, false);
}

std::optional<RecordedRoot> readRecordedRoot(const fs::path& dir) {
  std::string why;
  std::optional<std::string> rootPem = readText(dir / rootName, why);
  std::optional<std::string> recorded = readText(dir / fingerprintName, why);
  if (!rootPem || !recorded) return std::nullopt;
  std::vector<Cert> roots = certificatesFromPem(*rootPem);
  // Exactly one certificate is expected: with none there is nothing to index, and with several it
  // would be unclear which one the fingerprint belongs to.
  if (roots.size() != 1) return std::nullopt;
  RecordedRoot root{derOf(roots[0].get()), sha256Hex(derOf(roots[0].get()))};
  // The comparison is exact and includes the newline that writeAuthority adds, so upper-case
  // digits or a different line ending count as a mismatch.
  if (root.der.empty() || root.fingerprint + "\n" != *recorded) return std::nullopt;
  return root;
}

Error readIssuer(const fs::path& dir, std::optional<Issuer>& out) {
  // Cleared first, so that no early return leaves an issuer from before in the caller's hands.
  out.reset();
  std::error_code ec;
  if (platform::fileType(dir, ec) == fs::file_type::not_found) return std::nullopt;
  std::string why;
  std::optional<std::string> certPem = readText(dir / intermediateName, why);
  if (!certPem) return why;
  std::optional<std::string> keyPem = readText(dir / intermediateKeyName, why);
  if (!keyPem) return why;
  std::optional<std::string> rootPem = readText(dir / rootName, why);
  if (!rootPem) return why;

  std::vector<Cert> certs = certificatesFromPem(*certPem);
  std::vector<Cert> roots = certificatesFromPem(*rootPem);
  Key key = privateKeyFromPem(*keyPem);
  // Also guards the uses of element 0 below.
  if (certs.size() != 1 || roots.size() != 1 || !key) return "damaged files";
  std::optional<RecordedRoot> recorded = readRecordedRoot(dir);
  if (!recorded) return "the root does not match its recorded fingerprint";
  if (X509_check_private_key(certs[0].get(), key.get()) != 1) {
    ERR_clear_error();
    return "the key does not match the intermediate";
  }
  // A null time means the present moment. The result is 0 when the date cannot be read, and that
  // counts as expired too. Checking here gives expiry its own message, before the general
  // verification would fail for it.
  if (X509_cmp_time(X509_get0_notAfter(certs[0].get()), nullptr) <= 0) return "expired";
  if (!verifiesAgainst(certs[0].get(), roots[0].get())) {
    return "the intermediate does not verify against the root";
  }
  // The certificate is moved out of the vector, so this has to follow the last check that uses it.
  out = Issuer{std::move(certs[0]), std::move(key)};
  return std::nullopt;
}

}  // namespace launcher
