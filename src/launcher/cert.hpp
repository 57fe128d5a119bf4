// The self-signed certificate written on every start.
#pragma once
#include <openssl/evp.h>

#include <filesystem>
#include <vector>

#include "base/error.hpp"

namespace launcher {

// Writes a fresh key and self-signed certificate for the hosts to cert/key.pem
// and cert/cert.pem. A cert/ whose files this user may not write is set aside
// and made anew, left over with one line on standard error where it cannot be
// removed.
Error generate_cert();

// The set-aside certificate folders that earlier starts left, which the next
// certificate's start removes.
std::vector<std::filesystem::path> certificateLeftovers();

// The public half of an RSA private key; null for any other kind of key.
EVP_PKEY* publicKey(EVP_PKEY* privateKey);

}  // namespace launcher
