#include "launcher/cert.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <atomic>
#include <memory>

namespace {

using Context = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using Number = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

// The start's key is whole: RSA of 2048 bits with the usual exponent, whose
// private half matches its public half, whichever search found it. Run
// several times, so that a search that lost its race while it was building
// the key cannot hand out half of one.
TEST(CertificateKey, IsAWholeRsaKeyWhicheverSearchFindsIt) {
  for (int run = 0; run < 4; ++run) {
    SCOPED_TRACE(run);
    launcher::CertificateKey made = launcher::makeCertificateKey();
    ASSERT_FALSE(made.error) << *made.error;
    ASSERT_TRUE(made.key);
    EXPECT_EQ(EVP_PKEY_get_base_id(made.key.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(made.key.get()), 2048);
    BIGNUM* raw = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(made.key.get(), OSSL_PKEY_PARAM_RSA_E, &raw), 1);
    Number exponent(raw, BN_free);
    EXPECT_EQ(BN_get_word(exponent.get()), 65537u);
    Context check(EVP_PKEY_CTX_new(made.key.get(), nullptr), EVP_PKEY_CTX_free);
    EXPECT_EQ(EVP_PKEY_pairwise_check(check.get()), 1);
  }
}

// A search gives up as soon as another has its key, without one of its own;
// left alone, it finds one.
TEST(CertificateKey, ASearchStopsOnceAKeyIsTaken) {
  std::atomic<bool> taken{true};
  EXPECT_FALSE(launcher::searchForKey(taken));
  taken = false;
  EXPECT_TRUE(launcher::searchForKey(taken));
}

}  // namespace
