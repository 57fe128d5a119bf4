// The user's trust store on Windows: the current user's Root store, through
// CryptoAPI. Windows itself asks the player to confirm each addition and
// removal there.
#include <windows.h>

// After windows.h, which it needs.
#include <wincrypt.h>

#include <filesystem>
#include <memory>

#include "base/pathtext.hpp"
#include "launcher/truststore.hpp"

namespace launcher {
namespace {

constexpr const char* storeName = "Windows (現在のユーザーの信頼されたルート証明機関)";

struct CloseStore {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using Store = std::unique_ptr<void, CloseStore>;

Store openRootStore() {
  return Store(CertOpenSystemStoreW(0, L"ROOT"));
}

std::string failure(std::string_view doing, DWORD code) {
  if (code == ERROR_CANCELLED) return std::string(doing) + "を取りやめました";
  return std::string(doing) + "に失敗しました (Windows のエラー " + std::to_string(code) + ")";
}

}  // namespace

std::string currentUser() {
  wchar_t name[257];
  DWORD size = sizeof name / sizeof name[0];
  if (!GetUserNameW(name, &size)) return "user";
  return utf8FromPath(std::filesystem::path(std::wstring(name)));
}

StoreReport addRoot(const RecordedRoot& root) {
  Store store = openRootStore();
  if (!store) return {{}, {failure("Windows の証明書ストアを開くの", GetLastError())}};
  if (!CertAddEncodedCertificateToStore(
          store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(root.der.data()),
          static_cast<DWORD>(root.der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    return {{}, {failure("ルート証明書の登録", GetLastError())}};
  }
  return {{storeName}, {}};
}

StoreReport removeRoot(const RecordedRoot& root) {
  Store store = openRootStore();
  if (!store) return {{}, {failure("Windows の証明書ストアを開くの", GetLastError())}};
  StoreReport report;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store.get(), cert)) != nullptr) {
    const std::string_view der(reinterpret_cast<const char*>(cert->pbCertEncoded),
                               cert->cbCertEncoded);
    if (sha256Hex(der) != root.fingerprint) continue;
    // Deleting frees the context it is given; the walk goes on from the original.
    if (CertDeleteCertificateFromStore(CertDuplicateCertificateContext(cert))) {
      if (report.changed.empty()) report.changed.push_back(storeName);
    } else {
      report.failures.push_back(failure("ルート証明書の削除", GetLastError()));
    }
  }
  return report;
}

}  // namespace launcher
