// For the Windows trust test: prints the SHA-256 fingerprint of every
// certificate in the current user's Root store, one a line, in lower-case
// hexadecimal.
#include <windows.h>

// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <string_view>

#include "launcher/authority.hpp"

int main() {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const std::string_view der(reinterpret_cast<const char*>(cert->pbCertEncoded),
                               cert->cbCertEncoded);
    std::printf("%s\n", launcher::sha256Hex(der).c_str());
  }
  CertCloseStore(store, 0);
  return 0;
}
