// The certificate written on every start.
#pragma once
#include "base/error.hpp"
#include "launcher/pki.hpp"

namespace launcher {

// Writes a fresh key and certificate for the hosts to cert/key.pem and
// cert/cert.pem: self-signed without an issuer; else signed by it, and
// cert/cert.pem holds the issuer's certificate after it.
Error generate_cert(const Issuer* issuer);

}  // namespace launcher
