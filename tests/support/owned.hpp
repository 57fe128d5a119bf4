// OpenSSL objects that free themselves, for tests that read certificates and
// keys: the program's own handles, and a BIO.
#pragma once
#include <openssl/bio.h>

#include <memory>

#include "launcher/pki.hpp"

namespace testsupport {

using launcher::Cert;
using launcher::Deleter;
using launcher::Key;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;

}  // namespace testsupport
