// The certificate written on every start.
#pragma once
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "launcher/pki.hpp"

namespace launcher {

// Writes a fresh key and certificate for the hosts to cert/key.pem and
// cert/cert.pem: self-signed without an issuer; else signed by it, and
// cert/cert.pem holds the issuer's certificate after it. A cert/ whose files
// this user may not write is set aside and made anew, left over with one line
// on standard error where it cannot be removed.
Error generate_cert(const Issuer* issuer);

// The set-aside certificate folders that earlier starts left, which the next
// certificate's start removes.
std::vector<std::filesystem::path> certificateLeftovers();

}  // namespace launcher
