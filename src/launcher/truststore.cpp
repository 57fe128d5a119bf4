// The user's trust stores on POSIX systems: NSS databases, changed by NSS's
// own certutil, run as a program: the shared one of Chromium and Chrome
// (~/.pki/nssdb, made when missing) and each Firefox profile's.
#include "launcher/truststore.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/fileio.hpp"
#include "base/platform.hpp"

extern char** environ;

namespace launcher {

std::string currentUser() {
  if (const passwd* entry = getpwuid(getuid())) return entry->pw_name;
  const char* user = std::getenv("USER");
  return user ? user : "user";
}

#ifdef __APPLE__
std::optional<std::string> storesUnavailable() {
  return "macOS の信頼ストアにはまだ対応していません";
}

StoreReport addRoot(const RecordedRoot&) {
  return {};
}

StoreReport removeRoot(const RecordedRoot&) {
  return {};
}
#else
namespace {

namespace fs = std::filesystem;

constexpr const char* missingCertutil =
    "certutil が見つかりません。libnss3-tools パッケージを入れてから、もう一度実行してください "
    "(sudo apt install libnss3-tools)";

// certutil's exit status; 127 when it cannot be run at all.
int runCertutil(std::vector<std::string> args) {
  args.insert(args.begin(), "certutil");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Its messages are not the program's; its reading end is the null device,
  // so that it never waits for a password.
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 127;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid;
  const int spawned = posix_spawnp(&pid, "certutil", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return 127;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 126;
}

std::string nickname(const RecordedRoot& root) {
  return "lumetra-mypage " + root.fingerprint;
}

std::string database(const fs::path& dir) {
  return "sql:" + dir.string();
}

bool hasDatabase(const fs::path& dir) {
  std::error_code ec;
  return platform::fileType(dir / "cert9.db", ec) == fs::file_type::regular;
}

std::optional<fs::path> home() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  return fs::path(home);
}

// Every NSS database of the user there is; Chromium's shared one first.
std::vector<fs::path> databases(const fs::path& home) {
  std::vector<fs::path> found;
  if (hasDatabase(home / ".pki" / "nssdb")) found.push_back(home / ".pki" / "nssdb");
  std::error_code ec;
  const fs::path profiles = home / ".mozilla" / "firefox";
  for (const platform::DirectoryEntry& entry : platform::listDirectory(profiles, ec)) {
    if (entry.directory && hasDatabase(profiles / entry.name)) {
      found.push_back(profiles / entry.name);
    }
  }
  return found;
}

// Chromium's shared database, made empty (no password) when missing.
std::optional<std::string> makeSharedDatabase(const fs::path& home) {
  const fs::path dir = home / ".pki" / "nssdb";
  if (hasDatabase(dir)) return std::nullopt;
  std::error_code ec;
  platform::makeDirectories(dir, 0700, ec);
  if (ec) return dir.string() + ": " + ec.message();
  if (runCertutil({"-N", "--empty-password", "-d", database(dir)}) != 0) {
    return dir.string() + ": certutil がデータベースを作れませんでした";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> storesUnavailable() {
  if (!home()) return "HOME が設定されていないので、信頼ストアが見つかりません";
  if (runCertutil({"--version"}) == 127) return missingCertutil;
  return std::nullopt;
}

StoreReport addRoot(const RecordedRoot& root) {
  StoreReport report;
  std::optional<fs::path> dir = home();
  if (!dir) return report;
  if (std::optional<std::string> failure = makeSharedDatabase(*dir)) {
    report.failures.push_back(*failure);
  }
  const fs::path rootFile = authorityFolder / "root.pem";
  for (const fs::path& db : databases(*dir)) {
    if (runCertutil({"-A", "-d", database(db), "-n", nickname(root), "-t", "C,,", "-i",
                     rootFile.string()}) == 0) {
      report.changed.push_back(db.string());
    } else {
      report.failures.push_back(db.string() + ": certutil が証明書を登録できませんでした");
    }
  }
  return report;
}

StoreReport removeRoot(const RecordedRoot& root) {
  StoreReport report;
  std::optional<fs::path> dir = home();
  if (!dir) return report;
  if (std::optional<std::string> why = storesUnavailable()) return {{}, {*why}};
  for (const fs::path& db : databases(*dir)) {
    if (runCertutil({"-L", "-d", database(db), "-n", nickname(root)}) != 0) continue;
    if (runCertutil({"-D", "-d", database(db), "-n", nickname(root)}) == 0) {
      report.changed.push_back(db.string());
    } else {
      report.failures.push_back(db.string() + ": certutil が証明書を外せませんでした");
    }
  }
  return report;
}
#endif

}  // namespace launcher
