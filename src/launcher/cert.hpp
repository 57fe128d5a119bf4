// The certificate written on every start.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "launcher/pki.hpp"

namespace launcher {

// A fresh 2048-bit RSA key for the certificate, or why none could be made.
// Making it writes nothing, so that it can be made on another thread while
// the start goes on.
struct CertificateKey {
  Key key;
  Error error;
};
CertificateKey makeCertificateKey();

// One search for such a key, which gives up with no key at the next
// candidate prime once taken is set: another search has found one.
Key searchForKey(std::atomic<bool>& taken);

// Writes made's key and a certificate for the hosts with it to cert/key.pem
// and cert/cert.pem (made's error when it has no key): self-signed without an
// issuer; else signed by it, and cert/cert.pem holds the issuer's certificate
// after it. A cert/ whose files this user may not write is set aside and made
// anew, left over with one line on standard error where it cannot be removed.
Error generate_cert(CertificateKey made, const Issuer* issuer);

// The set-aside certificate folders that earlier starts left, which the next
// certificate's start removes.
std::vector<std::filesystem::path> certificateLeftovers();

}  // namespace launcher
