// The user's trust store on Windows: the current user's Root store, through
// CryptoAPI. Windows itself asks the player to confirm each addition and
// removal there.
#include <windows.h>

// After windows.h, which it needs.
#include <wincrypt.h>

#include <filesystem>
#include <memory>
#include <vector>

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

// Duplicates of the store's certificates with the fingerprint, found in one
// whole walk before any is deleted: a deletion during the walk may start it over.
std::vector<PCCERT_CONTEXT> withFingerprint(HCERTSTORE store, const std::string& fingerprint) {
  std::vector<PCCERT_CONTEXT> found;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const std::string_view der(reinterpret_cast<const char*>(cert->pbCertEncoded),
                               cert->cbCertEncoded);
    if (sha256Hex(der) == fingerprint) found.push_back(CertDuplicateCertificateContext(cert));
  }
  return found;
}

// Writes the store's changes through now rather than when the store is last
// let go, which a context still held somewhere may put off past the
// program's end.
bool commit(HCERTSTORE store) {
  return CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
}

}  // namespace

std::string currentUser() {
  wchar_t name[257];
  DWORD size = sizeof name / sizeof name[0];
  if (!GetUserNameW(name, &size)) return "user";
  return utf8FromPath(std::filesystem::path(std::wstring(name)));
}

std::optional<std::string> storesUnavailable() {
  return std::nullopt;
}

StoreReport addRoot(const RecordedRoot& root) {
  Store store = openRootStore();
  if (!store) return {{}, {failure("Windows の証明書ストアを開くの", GetLastError())}};
  if (!CertAddEncodedCertificateToStore(
          store.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(root.der.data()),
          static_cast<DWORD>(root.der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
    return {{}, {failure("ルート証明書の登録", GetLastError())}};
  }
  if (!commit(store.get())) return {{}, {failure("ルート証明書の登録", GetLastError())}};
  return {{storeName}, {}};
}

StoreReport removeRoot(const RecordedRoot& root) {
  Store store = openRootStore();
  if (!store) return {{}, {failure("Windows の証明書ストアを開くの", GetLastError())}};
  StoreReport report;
  for (PCCERT_CONTEXT cert : withFingerprint(store.get(), root.fingerprint)) {
    // Deleting frees the context, also when it fails.
    if (!CertDeleteCertificateFromStore(cert)) {
      report.failures.push_back(failure("ルート証明書の削除", GetLastError()));
    } else if (report.changed.empty()) {
      report.changed.push_back(storeName);
    }
  }
  if (!report.changed.empty() && !commit(store.get())) {
    report.failures.push_back(failure("ルート証明書の削除", GetLastError()));
  }
  return report;
}

}  // namespace launcher
