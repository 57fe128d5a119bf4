// --trust, --untrust and the starts between them: the authority's
// constraints, the chain served, the stores of a HOME of the test's own, and
// a damaged authority that costs only the trust.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include "owned.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

std::vector<Cert> certificates(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::vector<Cert> certs;
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    certs.emplace_back(cert);
  }
  ERR_clear_error();
  return certs;
}

Cert certificate(const fs::path& file) {
  std::vector<Cert> certs = certificates(readFile(file));
  return certs.size() == 1 ? std::move(certs[0]) : nullptr;
}

Key privateKey(const fs::path& file) {
  const std::string pem = readFile(file);
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return key;
}

std::string pemOf(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string fingerprint(X509* cert) {
  unsigned char digest[32];
  unsigned int size = sizeof digest;
  X509_digest(cert, EVP_sha256(), digest, &size);
  std::string hex;
  char two[3];
  for (unsigned char byte : digest) {
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr) << value;
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

struct Signed {
  std::string altNames;  // "IP:127.0.0.1", or a CA's "" (none)
  std::vector<std::pair<int, const char*>> extensions;
  long fromSeconds = 0;  // validity from now
  long toSeconds = 86400;
};

// A certificate for key, signed by issuerKey as issuer (itself when null).
Cert sign(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, const std::string& common,
          const Signed& how) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), X509_VERSION_3);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  const std::time_t now = std::time(nullptr);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), now + how.fromSeconds);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), now + how.toSeconds);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer ? issuer : cert.get()));
  X509_set_pubkey(cert.get(), key);
  for (const auto& [nid, value] : how.extensions) {
    addExtension(cert.get(), issuer ? issuer : cert.get(), nid, value);
  }
  if (!how.altNames.empty()) {
    addExtension(cert.get(), issuer ? issuer : cert.get(), NID_subject_alt_name,
                 how.altNames.c_str());
  }
  X509_sign(cert.get(), issuerKey, EVP_sha256());
  return cert;
}

Cert leafFor(const std::string& altNames, X509* issuer, EVP_PKEY* issuerKey) {
  Key key(EVP_RSA_gen(2048));
  return sign(key.get(), issuer, issuerKey, "leaf",
              {altNames,
               {{NID_basic_constraints, "critical,CA:FALSE"},
                {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                {NID_ext_key_usage, "serverAuth"}}});
}

// OpenSSL's verdict on leaf as a TLS server's certificate for name (an
// address, or a host name), through the intermediates, trusting root alone.
int verify(X509* leaf, const std::vector<X509*>& intermediates, X509* root,
           const std::string& name = "127.0.0.1") {
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, root);
  STACK_OF(X509)* chain = sk_X509_new_null();
  for (X509* cert : intermediates) sk_X509_push(chain, cert);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, leaf, chain);
  X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), 0);
  }
  const int result = X509_verify_cert(ctx) == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx);
  X509_STORE_CTX_free(ctx);
  sk_X509_free(chain);
  X509_STORE_free(store);
  ERR_clear_error();
  return result;
}

// The certificates the server on port sends, leaf first.
std::vector<Cert> servedChain(int port) {
  TlsPeer peer(port);
  std::vector<Cert> certs;
  if (!peer.ok()) return certs;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(peer.ssl.get());
  for (int i = 0; chain && i < sk_X509_num(chain); ++i) {
    X509* cert = sk_X509_value(chain, i);
    X509_up_ref(cert);
    certs.emplace_back(cert);
  }
  return certs;
}

// What a command prints on standard output, with its exit status.
struct Outcome {
  int status;
  std::string output;
};

Outcome shell(const std::string& command) {
  Outcome run{-1, {}};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) run.output.append(buffer, n);
  run.status = pclose(pipe);
  return run;
}

std::string nickname(const std::string& fingerprint) {
  return "lumetra-mypage " + fingerprint;
}

// The nicknames of an NSS database's certificates, one a line.
std::string nssListing(const fs::path& db) {
  return shell("certutil -L -d sql:" + db.string()).output;
}

// A HOME of the test's own with Chromium's shared NSS database missing, one
// Firefox profile with a database and one without.
struct Home {
  TempDir dir;
  Home() {
    fs::create_directories(profile());
    fs::create_directories(emptyProfile());
    EXPECT_EQ(shell("certutil -N --empty-password -d sql:" + profile().string()).status, 0);
  }
  fs::path nssdb() const { return dir.path / ".pki" / "nssdb"; }
  fs::path profile() const { return dir.path / ".mozilla" / "firefox" / "a1b2.default-release"; }
  fs::path emptyProfile() const { return dir.path / ".mozilla" / "firefox" / "c3d4.unused"; }
  std::string env() const { return "HOME=" + dir.path.string(); }
};

class TrustTest : public ::testing::Test {
 protected:
  // Runs the copy of the program in dir with the arguments and HOME; its exit status.
  Outcome command(const fs::path& dir, const std::vector<std::string>& args,
                  std::vector<std::string> env = {}) {
    env.push_back(home.env());
    Program program(StartOptions{.args = args, .waitForServer = false, .home = dir, .env = env});
    const int status = program.wait(60s);
    return {status, program.output() + program.errors()};
  }

  std::unique_ptr<Program> start(const fs::path& dir) {
    return std::make_unique<Program>(
        StartOptions{.args = {"player.zip"}, .home = dir, .env = {home.env()}});
  }

  void SetUp() override {
    first = std::make_unique<Program>(
        StartOptions{.prepare =
                         [](const fs::path& dir) {
                           makeZip(dir / "player.zip", {{"user.json", "{}"}});
                         },
                     .waitForServer = false});
    first->wait();
  }

  fs::path dir() const { return first->dir(); }
  fs::path ca() const { return dir() / "ca"; }

  Home home;
  std::unique_ptr<Program> first;  // the program's folder, set up by a start without arguments
};

TEST_F(TrustTest, TrustPutsAConstrainedRootIntoEveryStoreAndStartsServeItsChain) {
  Outcome trusted = command(dir(), {"--trust"});
  ASSERT_EQ(trusted.status, 0) << trusted.output;
  EXPECT_NE(trusted.output.find((ca() / "intermediate-key.pem").string()), std::string::npos)
      << trusted.output;
  EXPECT_NE(trusted.output.find("--untrust"), std::string::npos) << trusted.output;
  EXPECT_EQ(fs::status(ca() / "intermediate-key.pem").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(ca()).permissions() & fs::perms::all, fs::perms::owner_all);

  Cert root = certificate(ca() / "root.pem");
  Cert intermediate = certificate(ca() / "intermediate.pem");
  ASSERT_TRUE(root && intermediate);
  EXPECT_EQ(readFile(ca() / "root.sha256"), fingerprint(root.get()) + "\n");
  const std::string name = nickname(fingerprint(root.get()));
  EXPECT_NE(nssListing(home.nssdb()).find(name + " "), std::string::npos)
      << nssListing(home.nssdb());
  EXPECT_NE(nssListing(home.profile()).find(name + " "), std::string::npos);
  EXPECT_FALSE(fs::exists(home.emptyProfile() / "cert9.db"));
  // The store holds the very root, trusted for TLS servers.
  Outcome exported = shell("certutil -L -d sql:" + home.nssdb().string() + " -n '" + name + "' -a");
  ASSERT_EQ(exported.status, 0);
  std::vector<Cert> stored = certificates(exported.output);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(X509_cmp(stored[0].get(), root.get()), 0);
  EXPECT_NE(nssListing(home.nssdb()).find(name + " C,,"), std::string::npos);

  std::unique_ptr<Program> program = start(dir());
  std::vector<Cert> chain = servedChain(program->port());
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(X509_cmp(chain[1].get(), intermediate.get()), 0);
  EXPECT_EQ(verify(chain[0].get(), {chain[1].get()}, root.get()), X509_V_OK);
  EXPECT_EQ(verify(chain[0].get(), {chain[1].get()}, root.get(), "127.0.0.2"),
            X509_V_ERR_IP_ADDRESS_MISMATCH);
  EXPECT_EQ(readFile(dir() / "cert" / "cert.pem"), pemOf(chain[0].get()) + pemOf(chain[1].get()));
  // The leaf is the start's usual one, issued by the intermediate.
  char subject[256];
  X509_NAME_oneline(X509_get_subject_name(chain[0].get()), subject, sizeof subject);
  EXPECT_STREQ(subject, "/O=Acme Co");
  EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(chain[0].get()),
                          X509_get_subject_name(intermediate.get())),
            0);
  Key key = privateKey(dir() / "cert" / "key.pem");
  ASSERT_TRUE(key);
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
  EXPECT_EQ(X509_check_private_key(chain[0].get(), key.get()), 1);
  EXPECT_EQ(program->errors(), "");
}

// What each certificate of the authority allows, read back from the files.
TEST_F(TrustTest, RootAndIntermediateAreNameConstrainedCas) {
  ASSERT_EQ(command(dir(), {"--trust"}).status, 0);
  Cert root = certificate(ca() / "root.pem");
  Cert intermediate = certificate(ca() / "intermediate.pem");
  ASSERT_TRUE(root && intermediate);
  struct Expected {
    X509* cert;
    long pathLength;
    bool serverAuthOnly;
  };
  for (const Expected& c :
       {Expected{root.get(), 1, false}, Expected{intermediate.get(), 0, true}}) {
    EXPECT_EQ(X509_check_ca(c.cert), 1);
    EXPECT_EQ(X509_get_pathlen(c.cert), c.pathLength);
    EXPECT_EQ(X509_get_key_usage(c.cert), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    const int at = X509_get_ext_by_NID(c.cert, NID_name_constraints, -1);
    ASSERT_GE(at, 0);
    EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(c.cert, at)), 1);
    EXPECT_EQ(X509_EXTENSION_get_critical(
                  X509_get_ext(c.cert, X509_get_ext_by_NID(c.cert, NID_key_usage, -1))),
              1);
    NAME_CONSTRAINTS* nc = static_cast<NAME_CONSTRAINTS*>(
        X509_get_ext_d2i(c.cert, NID_name_constraints, nullptr, nullptr));
    ASSERT_NE(nc, nullptr);
    EXPECT_EQ(nc->excludedSubtrees, nullptr);
    std::vector<std::string> permitted;
    for (int i = 0; i < sk_GENERAL_SUBTREE_num(nc->permittedSubtrees); ++i) {
      GENERAL_NAME* base = sk_GENERAL_SUBTREE_value(nc->permittedSubtrees, i)->base;
      if (base->type == GEN_DNS) {
        permitted.push_back("DNS:" + std::string(reinterpret_cast<const char*>(
                                         ASN1_STRING_get0_data(base->d.dNSName))));
      } else if (base->type == GEN_IPADD) {
        const unsigned char* bytes = ASN1_STRING_get0_data(base->d.iPAddress);
        std::string hex = "IP:";
        char two[3];
        for (int b = 0; b < ASN1_STRING_length(base->d.iPAddress); ++b) {
          std::snprintf(two, sizeof two, "%02x", bytes[b]);
          hex += two;
        }
        permitted.push_back(hex);
      }
    }
    NAME_CONSTRAINTS_free(nc);
    EXPECT_EQ(permitted, (std::vector<std::string>{
                             "IP:7f000001ffffffff",
                             "IP:00000000000000000000000000000001ffffffffffffffffffffffffffffffff",
                             "DNS:invalid"}));
    const uint32_t usage = X509_get_extended_key_usage(c.cert);
    EXPECT_EQ(usage, c.serverAuthOnly ? static_cast<uint32_t>(XKU_SSL_SERVER) : UINT32_MAX);
  }
  // The root names the program, the user and the day.
  char subject[512];
  X509_NAME_oneline(X509_get_subject_name(root.get()), subject, sizeof subject);
  std::time_t now = std::time(nullptr);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", std::gmtime(&now));
  EXPECT_NE(std::string(subject).find("lumetra-mypage"), std::string::npos) << subject;
  EXPECT_NE(std::string(subject).find(day), std::string::npos) << subject;
}

// A stolen intermediate key vouches for 127.0.0.1 and ::1 and for nothing else.
TEST_F(TrustTest, LeavesOfTheKeptKeyVerifyForLoopbackAlone) {
  ASSERT_EQ(command(dir(), {"--trust"}).status, 0);
  Cert root = certificate(ca() / "root.pem");
  Cert intermediate = certificate(ca() / "intermediate.pem");
  Key key = privateKey(ca() / "intermediate-key.pem");
  ASSERT_TRUE(root && intermediate && key);
  struct Case {
    std::string altNames;
    std::string name;  // what the verifier asks for
    int expected;
  };
  for (const Case& c : {
           Case{"IP:127.0.0.1", "127.0.0.1", X509_V_OK},
           Case{"IP:::1", "::1", X509_V_OK},
           Case{"DNS:example.test", "example.test", X509_V_ERR_PERMITTED_VIOLATION},
           Case{"IP:127.0.0.2", "127.0.0.2", X509_V_ERR_PERMITTED_VIOLATION},
           Case{"IP:10.0.0.1", "10.0.0.1", X509_V_ERR_PERMITTED_VIOLATION},
           Case{"IP:127.0.0.1,DNS:localhost", "127.0.0.1", X509_V_ERR_PERMITTED_VIOLATION},
       }) {
    Cert leaf = leafFor(c.altNames, intermediate.get(), key.get());
    ASSERT_TRUE(leaf);
    const int result = verify(leaf.get(), {intermediate.get()}, root.get(), c.name);
    EXPECT_EQ(result, c.expected) << c.altNames << ": " << X509_verify_cert_error_string(result);
  }
}

// Every private key in a file under dir, as PEM blocks or a whole DER file.
void collectKeys(const fs::path& dir, std::vector<std::pair<fs::path, Key>>& keys) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string bytes = readFile(entry.path());
    Bio bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    while (EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)) {
      keys.emplace_back(entry.path(), key);
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    if (EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(bytes.size()))) {
      keys.emplace_back(entry.path(), key);
    }
    ERR_clear_error();
  }
}

TEST_F(TrustTest, NoFileHoldsTheRootsPrivateKey) {
  ASSERT_EQ(command(dir(), {"--trust"}).status, 0);
  std::unique_ptr<Program> program = start(dir());
  ASSERT_EQ(servedChain(program->port()).size(), 2u);
  program.reset();
  ASSERT_EQ(command(dir(), {"--trust"}).status, 0);

  Cert root = certificate(ca() / "root.pem");
  Cert intermediate = certificate(ca() / "intermediate.pem");
  ASSERT_TRUE(root && intermediate);
  std::vector<std::pair<fs::path, Key>> keys;
  collectKeys(dir(), keys);
  collectKeys(home.dir.path, keys);
  // The search finds the keys that are meant to be there: the intermediate's
  // and the start's.
  std::vector<fs::path> where;
  for (const auto& [path, key] : keys) {
    where.push_back(path);
    EXPECT_NE(EVP_PKEY_eq(key.get(), X509_get0_pubkey(root.get())), 1) << path;
  }
  std::sort(where.begin(), where.end());
  EXPECT_EQ(where, (std::vector<fs::path>{dir() / "ca" / "intermediate-key.pem",
                                          dir() / "cert" / "key.pem"}));
}

TEST_F(TrustTest, UntrustTakesTheRootOutOfEveryStoreAndStartsSelfSignAgain) {
  ASSERT_EQ(command(dir(), {"--trust"}).status, 0);
  Cert root = certificate(ca() / "root.pem");
  ASSERT_TRUE(root);
  const std::string name = nickname(fingerprint(root.get()));
  ASSERT_NE(nssListing(home.profile()).find(name), std::string::npos);

  Outcome untrusted = command(dir(), {"--untrust"});
  EXPECT_EQ(untrusted.status, 0) << untrusted.output;
  EXPECT_FALSE(fs::exists(ca()));
  EXPECT_EQ(nssListing(home.nssdb()).find("lumetra-mypage"), std::string::npos);
  EXPECT_EQ(nssListing(home.profile()).find("lumetra-mypage"), std::string::npos);

  std::unique_ptr<Program> program = start(dir());
  std::vector<Cert> chain = servedChain(program->port());
  ASSERT_EQ(chain.size(), 1u);
  EXPECT_EQ(
      X509_NAME_cmp(X509_get_issuer_name(chain[0].get()), X509_get_subject_name(chain[0].get())),
      0);
  EXPECT_EQ(X509_verify(chain[0].get(), X509_get0_pubkey(chain[0].get())), 1);
  program.reset();

  Outcome again = command(dir(), {"--untrust"});
  EXPECT_EQ(again.status, 0) << again.output;
}

TEST_F(TrustTest, TrustAgainReplacesTheOldRootInTheStores) {
  ASSERT_EQ(command(dir(), {"--trust"}).status, 0);
  Cert old = certificate(ca() / "root.pem");
  ASSERT_TRUE(old);
  Outcome again = command(dir(), {"--trust"});
  ASSERT_EQ(again.status, 0) << again.output;
  Cert root = certificate(ca() / "root.pem");
  ASSERT_TRUE(root);
  ASSERT_NE(fingerprint(root.get()), fingerprint(old.get()));
  for (const fs::path& db : {home.nssdb(), home.profile()}) {
    const std::string listing = nssListing(db);
    EXPECT_EQ(listing.find(nickname(fingerprint(old.get()))), std::string::npos) << listing;
    EXPECT_NE(listing.find(nickname(fingerprint(root.get()))), std::string::npos) << listing;
  }
}

TEST_F(TrustTest, WithoutCertutilTrustNamesThePackageAndMakesNothing) {
  const fs::path bin = home.dir.path / "bin";
  fs::create_directories(bin);
  Outcome trusted = command(dir(), {"--trust"}, {"PATH=" + bin.string()});
  EXPECT_EQ(trusted.status, 1) << trusted.output;
  EXPECT_NE(trusted.output.find("libnss3-tools"), std::string::npos) << trusted.output;
  EXPECT_EQ(std::count(trusted.output.begin(), trusted.output.end(), '\n'), 1) << trusted.output;
  EXPECT_FALSE(fs::exists(ca()));
  EXPECT_FALSE(fs::exists(home.nssdb()));
}

// An authority that the test makes itself in the program's format, so that
// it can be made in ways --trust never makes one.
struct Made {
  Signed intermediate;
  bool otherKey = false;     // the kept key is not the intermediate's
  bool otherRoot = false;    // the root file is not the one that signed
  bool wrongRecord = false;  // the recorded fingerprint is another's
  bool unreadableKey = false;
  std::string garbageCert;  // in place of the intermediate's certificate when not empty
};

void makeAuthority(const fs::path& ca, const Made& how) {
  const Signed caExtensions{"",
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"}}};
  Key rootKey(EVP_RSA_gen(2048));
  Cert root = sign(rootKey.get(), nullptr, rootKey.get(), "test root", caExtensions);
  Signed intermediateHow = how.intermediate;
  intermediateHow.extensions = caExtensions.extensions;
  Key key(EVP_RSA_gen(2048));
  Cert intermediate =
      sign(key.get(), root.get(), rootKey.get(), "test intermediate", intermediateHow);
  Key otherKey(EVP_RSA_gen(2048));
  Cert otherRoot = sign(otherKey.get(), nullptr, otherKey.get(), "test root", caExtensions);
  X509* recordedRoot = how.otherRoot ? otherRoot.get() : root.get();

  fs::create_directories(ca);
  writeFile(ca / "intermediate.pem",
            how.garbageCert.empty() ? pemOf(intermediate.get()) : how.garbageCert);
  writeFile(ca / "intermediate-key.pem", pemOf(how.otherKey ? otherKey.get() : key.get()));
  writeFile(ca / "root.pem", pemOf(recordedRoot));
  writeFile(ca / "root.sha256",
            fingerprint(how.wrongRecord ? otherRoot.get() : recordedRoot) + "\n");
  if (how.unreadableKey) fs::permissions(ca / "intermediate-key.pem", fs::perms::none);
}

TEST_F(TrustTest, AnUnusableAuthorityIsOneLineAndASelfSignedStart) {
  struct Case {
    const char* what;
    Made how;
    std::size_t chainLength;
  };
  const std::vector<Case> cases{
      {"usable", {}, 2},
      {"expired", {.intermediate = {.fromSeconds = -7200, .toSeconds = -3600}}, 1},
      {"not yet valid", {.intermediate = {.fromSeconds = 3600, .toSeconds = 7200}}, 1},
      {"key of another", {.otherKey = true}, 1},
      {"root that did not sign it", {.otherRoot = true}, 1},
      {"fingerprint of another root", {.wrongRecord = true}, 1},
      {"unreadable key", {.unreadableKey = true}, 1},
      {"damaged certificate", {.garbageCert = "-----BEGIN CERTIFICATE-----\nAAAA\n"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(ca());
    makeAuthority(ca(), c.how);
    Program program(StartOptions{.args = {"player.zip"}, .home = dir(), .unprivileged = true});
    std::vector<Cert> chain = servedChain(program.port());
    ASSERT_EQ(chain.size(), c.chainLength);
    const std::string errors = program.errors();
    if (c.chainLength == 2) {
      EXPECT_EQ(errors, "");
      EXPECT_EQ(X509_cmp(chain[1].get(), certificate(ca() / "intermediate.pem").get()), 0);
    } else {
      EXPECT_TRUE(errors.starts_with("ca: ")) << errors;
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
      EXPECT_EQ(X509_verify(chain[0].get(), X509_get0_pubkey(chain[0].get())), 1);
    }
  }
}

}  // namespace
