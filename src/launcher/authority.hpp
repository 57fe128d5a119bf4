// The local certification authority of --trust: a root that can vouch for
// 127.0.0.1 and ::1 alone, and an intermediate signed by it that signs the
// start's certificate. The root's private key lives only in memory, for as
// long as it takes to sign the intermediate; the intermediate's key is kept
// in the authority's folder with the root's certificate and fingerprint.
#pragma once
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "launcher/pki.hpp"

namespace launcher {

// The folder of the authority beside the program.
inline const std::filesystem::path authorityFolder = "ca";

struct Authority {
  Issuer intermediate;
  Cert root;
};

// Makes a root named for the program, user and the day of now, and an
// intermediate signed by it; both are name-constrained to 127.0.0.1, ::1
// and a reserved DNS name. The root's key is destroyed before this returns.
Error makeAuthority(std::string_view user, std::time_t now, Authority& out);

// Writes the authority's files into dir, made for the owner alone (a folder
// already there is kept): the intermediate's certificate and key, the root's
// certificate and its SHA-256 fingerprint.
Error writeAuthority(const std::filesystem::path& dir, const Authority& authority);

// The intermediate in dir when it is usable: readable, within its validity,
// its key matching it, and verifying against the root recorded with it.
// Nothing without error when dir is missing; an error saying why when it is
// there but unusable.
Error readIssuer(const std::filesystem::path& dir, std::optional<Issuer>& out);

// The root's certificate in dir and its recorded fingerprint; nullopt when
// either is missing, unreadable or they disagree.
struct RecordedRoot {
  std::string der;
  std::string fingerprint;
};
std::optional<RecordedRoot> readRecordedRoot(const std::filesystem::path& dir);

// The SHA-256 of DER bytes in lower-case hexadecimal, as recorded.
std::string sha256Hex(std::string_view der);

// A certificate's DER encoding; empty on failure.
std::string derOf(X509* cert);

}  // namespace launcher
