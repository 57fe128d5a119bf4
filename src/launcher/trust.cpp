// The --trust and --untrust commands and what they tell the player.
#include "launcher/trust.hpp"

#include <ctime>
#include <optional>
#include <string>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "launcher/authority.hpp"
#include "launcher/truststore.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
constexpr bool windows = true;
#else
constexpr bool windows = false;
#endif

void tellFailures(const StoreReport& report) {
  for (const std::string& line : report.failures) {
    console::launcherErr("error:" + console::printable(line) + "\n");
  }
}

std::string storeLines(const StoreReport& report) {
  std::string lines;
  // One indented line for each store; empty when no store changed, which callers test before they
  // print a heading.
  for (const std::string& store : report.changed) lines += "  " + console::printable(store) + "\n";
  return lines;
}

bool removeFolder() {
  std::error_code ec;
  // The folder's name is used as it stands, so a relative one counts from the current directory.
  platform::removeTree(authorityFolder, ec);
  if (ec) {
    console::launcherErr("error:" + authorityFolder.string() + ": " + ec.message() + "\n");
  }
  return !ec;
}

// Takes the recorded root of ca/ out of the stores and removes ca/; false
// (ca/ kept) when a store keeps it.
bool removeAuthority(StoreReport& report) {
  // The record lies inside ca/, so it has to be read before the folder goes. Without a readable
  // record no store is touched, report stays as it was and only the folder is removed.
  if (std::optional<RecordedRoot> root = readRecordedRoot(authorityFolder)) {
    report = removeRoot(*root);
    if (!report.failures.empty()) {
      tellFailures(report);
      // Keeping ca/ keeps the record, so that a later run can try the same root again.
      return false;
    }
  }
  return removeFolder();
}

std::string undoAdvice(std::string_view program) {
  const std::string command = std::string(program) + " --untrust";
  return windows ? "元に戻すには untrust-this-pc.cmd を実行するか、" + command +
                       " を実行してください。\n"
                 : "元に戻すには " + command + " を実行してください。\n";
}

}  // namespace

int trustCommand(const fs::path& dir, std::string_view program) {
  // Asked before anything is changed: when the stores cannot be used, an earlier authority stays
  // as it is.
  if (std::optional<std::string> why = storesUnavailable()) {
    console::launcherErr("error:" + console::printable(*why) + "\n");
    return 1;
  }
  StoreReport old;
  // The old root has to leave the stores before the new authority is written to the same folder,
  // or its record would be lost while a store still trusts it.
  if (!removeAuthority(old)) return 1;
  if (!old.changed.empty()) {
    console::launcherOut("以前の認証局のルート証明書を次の場所から外しました:\n" + storeLines(old));
  }

  Authority authority;
  Error error = makeAuthority(currentUser(), std::time(nullptr), authority);
  if (!error) error = writeAuthority(authorityFolder, authority);
  // The stores get the root as recorded, so that --untrust finds what went in.
  std::optional<RecordedRoot> root = error ? std::nullopt : readRecordedRoot(authorityFolder);
  // Covers three failures: making, writing and reading back. Only the last leaves error empty,
  // hence the text given to value_or.
  if (!root) {
    console::launcherErr("error:" + error.value_or("ca: the recorded root cannot be read") + "\n");
    removeFolder();
    return 1;
  }

  StoreReport report = addRoot(*root);
  // Some stores may fail while others take the root; the failures are shown, and one changed store
  // is enough to go on and return 0.
  tellFailures(report);
  if (report.changed.empty()) {
    console::launcherOut("信頼ストアに登録できなかったので、認証局は作りませんでした\n");
    // No store reported a change, so the new authority is taken away again.
    removeFolder();
    return 1;
  }
  // dir serves only to show the key's full path; the file operations above use authorityFolder
  // alone.
  const fs::path key = dir / authorityFolder / "intermediate-key.pem";
  console::launcherOut(
      "127.0.0.1 と ::1 だけを保証できる、このパソコン専用の認証局を作りました。\n"
      "そのルート証明書を次の場所に登録しました:\n" +
      storeLines(report) +
      "次の起動から、ブラウザーは証明書の警告を出さずにマイページを開きます (開いているブラウザーは"
      "いったん閉じてください)。\n"
      "ルート証明書の秘密鍵はどこにも保存せず、消しました。起動ごとの証明書に署名する中間認証局の"
      "秘密鍵は " +
      console::printable(utf8FromPath(key)) +
      " にあり、あなただけが読めます。この鍵で保証できるのも 127.0.0.1 と ::1 だけです。\n" +
      undoAdvice(program));
  return 0;
}

int untrustCommand(std::string_view program) {
  std::error_code ec;
  // ec is not looked at: any answer but not_found goes on to the removal, which reports its own
  // errors.
  if (platform::fileType(authorityFolder, ec) == fs::file_type::not_found) {
    console::launcherOut("登録した認証局はありません。証明書はこれまでどおり自己署名です\n");
    return 0;
  }
  StoreReport report;
  if (!removeAuthority(report)) {
    console::launcherOut("認証局を外せませんでした。もう一度 " + std::string(program) +
                         " --untrust を実行してください\n");
    return 1;
  }
  if (!report.changed.empty()) {
    console::launcherOut("認証局のルート証明書を次の場所から外しました:\n" + storeLines(report));
  }
  console::launcherOut(
      "ca フォルダーを消しました。次の起動からは、これまでどおり自己署名の証明書を使います\n");
  return 0;
}

}  // namespace launcher
