// The launcher: prepares the program's directory, starts the HTTPS server and
// opens the page in the browser, then idles until the process is ended.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "base/failure.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "base/rendezvous.hpp"
#include "launcher/archivename.hpp"
#include "launcher/authority.hpp"
#include "launcher/cert.hpp"
#include "launcher/guard.hpp"
#include "launcher/heldoutput.hpp"
#include "launcher/startup.hpp"
#include "launcher/startuptext.hpp"
#include "launcher/trust.hpp"
#include "launcher/unzipdb.hpp"
#include "launcher/userdata.hpp"
#include "websv/cachetemp.hpp"
#include "websv/server.hpp"

namespace {

// Ends the process at once: the server thread may be waiting on a hand-over
// that lives on main's stack, so nothing may be unwound under it. What is
// still on its way to the console is written first. A failure in a console
// window of the program's own waits for Enter, so that the error can be read
// before the window closes; advice lines go before the wait there only, as
// files and pipes get exactly the start-up's own lines.
[[noreturn]] void finish(int status, const std::string& advice = {}) {
  const bool hold = status != 0 && startup::ownConsoleWindow();
  if (hold) console::launcherErr(advice + "Enter キーで閉じます\n");
  console::flush();
  std::fflush(nullptr);
  if (hold) startup::waitForEnter();
  std::_Exit(status);
}

constexpr const char* lockName = "lumetra-mypage.lock";

// Failures that mean the program's directory cannot be written by this user.
bool cannotWrite(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

// Two starts in one directory take turns at the steps that write there: the
// second waits until the first one's server has read the certificate, then
// finds the database in place. A start that has to wait says so, or its
// console would look hung for as long as a whole database download.
int takeStartLock(std::error_code& ec) {
  std::error_code tried;
  const int free = platform::tryLockFile(lockName, tried);
  if (free >= 0) {
    platform::unlockFile(free);
  } else if (!tried) {
    console::launcherErr(startup::waitingLine());
  }
  return platform::lockFile(lockName, ec);
}

// The error line of a start lock that cannot be had: a folder this user
// cannot write to, or a lock file that is itself in the way (another
// user's, a folder in its place).
std::string lockFailure(const std::filesystem::path& dir, const std::error_code& ec) {
  std::error_code look;
  if (cannotWrite(ec) &&
      platform::fileType(lockName, look) == std::filesystem::file_type::not_found) {
    return "error:" + console::printable(utf8FromPath(dir)) + ": " +
           startup::playerText("このフォルダーには書き込めません",
                               "プログラムをドキュメントなど自分のフォルダーに移してから"
                               "起動してください",
                               ec.message()) +
           "\n";
  }
  return "error:" + console::printable(utf8FromPath(dir / lockName)) + ": " +
         startup::playerText("起動の順番を決めるこのファイルを開けません",
                             "このファイルを消してから、もう一度起動してください", ec.message()) +
         "\n";
}

// Runs work on a thread of its own, or, where no thread can be made, when
// its result is asked for.
template <class Work>
auto alongside(Work work) {
  return std::async(std::launch::async | std::launch::deferred, std::move(work));
}

[[noreturn]] void idle() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(3));
}

}  // namespace

int main(int argc, char** argv) {
  startup::setupConsole();

  // A relative archive name counts from where the player stands first.
  std::error_code ec;
  const std::filesystem::path started = std::filesystem::current_path(ec);
  ec.clear();

  // Every relative path of the program (userdata/, cache/, cert/) lives beside it.
  std::filesystem::path program = startup::programPath(ec);
  if (!ec) startup::enterProgramDirectory(program.parent_path(), ec);
  if (ec) {
    console::launcherErr("program directory: " + ec.message() + "\n");
    finish(1);
  }

  // Options write nothing: they are answered before the start lock.
  const std::string name = utf8FromPath(program.filename());
  const startup::Command command = startup::readCommand(startup::arguments(argc, argv));
  if (command.kind == startup::Command::Kind::help) {
    console::launcherOut(startup::usage(name));
    finish(0);
  }
  if (command.kind == startup::Command::Kind::version) {
    console::launcherOut(startup::versionLine());
    finish(0);
  }
  if (command.kind == startup::Command::Kind::unknownOption) {
    console::launcherErr(startup::unknownOptionLine(name, command.option));
    finish(2);
  }
  if (command.kind == startup::Command::Kind::trust) {
    finish(launcher::trustCommand(program.parent_path(), name));
  }
  if (command.kind == startup::Command::Kind::untrust) {
    finish(launcher::untrustCommand(name));
  }
  const std::vector<std::string>& args = command.files;
  if (args.size() != 1) {
    console::launcherOut("ユーザーデータファイルを指定してください\n");
    if (args.empty()) {
      console::launcherErr(startup::usageLine(name));
    } else {
      console::launcherErr(startup::oneArchiveLine(args.size()));
    }
    finish(2, args.empty()
                  ? "アカウントの ZIP ファイルを " + name + " の上にドロップして起動してください\n"
                  : std::string());
  }

  // The key takes longest of all that a start does but downloading: it is
  // made while the archives are unpacked. Making it writes nothing.
  std::future<launcher::CertificateKey> key = alongside(launcher::makeCertificateKey);

  // Released before finish, which may wait for Enter.
  const int startLock = takeStartLock(ec);
  if (startLock < 0) {
    console::launcherOut(lockFailure(program.parent_path(), ec));
    finish(1);
  }

  // Nothing is written before the archive is known to lie apart from every
  // place that the start writes, replaces or removes.
  const std::optional<std::string> archive =
      launcher::archivePath(args[0], started, program.parent_path());
  if (Error error = archive ? launcher::archiveInTheWay(*archive) : std::nullopt) {
    console::launcherOut("error:" + *error + "\n");
    platform::unlockFile(startLock);
    finish(1);
  }

  // The specified flow replaces userdata/ under a copy that serves from this
  // folder: its page will show the new archive, and the player is told so.
  for (const std::string& url : websv::runningAddresses()) {
    console::launcherErr(startup::servingLine(url));
  }
  console::launcherOut("ユーザーデータ展開\n");
  if (!archive) {
    console::launcherOut(
        "\nerror:" + launcher::missingArchive(args[0], started, program.parent_path()) + "\n");
    platform::unlockFile(startLock);
    finish(1);
  }
  std::filesystem::path oldUserdata;
  if (Error error = launcher::unpackUserdata(*archive, "userdata", oldUserdata)) {
    console::launcherOut("\nerror:" + *error + "\n");
    platform::unlockFile(startLock);
    finish(1);
  }
  // The old tree goes once the start is over, its server up or failed:
  // removing files that were flushed to disk takes longer than unpacking
  // them. The start lock is held until it is gone, so that the next start
  // does not remove it too.
  const auto endStart = [&] {
    launcher::removeOldUserdata(oldUserdata);
    platform::unlockFile(startLock);
  };
  if (std::optional<std::string> hint = launcher::missingUserFileHint("userdata")) {
    console::launcherErr(*hint);
  }
  // An authority of --trust signs the certificate; one that is no longer
  // usable costs the browser's trust, never the start.
  std::optional<launcher::Issuer> issuer;
  if (Error error = launcher::readIssuer(launcher::authorityFolder, issuer)) {
    console::launcherErr(startup::unusableAuthorityLine(*error));
  }
  // A database to download is fetched and unpacked while the key is made,
  // its lines kept back until the certificate is written; a certificate
  // that fails stops it, and it leaves nothing behind.
  launcher::HeldOutput held;
  std::future<Error> database;
  if (launcher::downloadPath())
    database = alongside([&] { return launcher::unzipdb(*archive, &held); });
  if (Error error = launcher::generate_cert(key.get(), issuer ? &*issuer : nullptr)) {
    launcher::drop(held);
    console::launcherOut("error:" + *error + "\n");
    // One left for later (no thread to spare) is never run.
    if (database.valid() &&
        database.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
      database.wait();
    }
    endStart();
    finish(1);
  }
  launcher::release(held);
  if (Error error = database.valid() ? database.get() : launcher::unzipdb(*archive)) {
    console::launcherOut("\nerror:" + *error + "\n");
    endStart();
    finish(1);
  }

  websv::prepareCache();
  Signal signal;
  Rendezvous<int> portQueue(signal);
  Rendezvous<std::string> errorQueue(signal);
  try {
    websv::Main(portQueue, errorQueue);
  } catch (...) {
    // No thread to serve from: the start fails as one the server reports.
    endStart();
    console::launcherOut("起動失敗: " + failureText(std::current_exception()) + "\n");
    finish(1);
  }

  std::unique_lock lock(signal.mutex);
  bool reported = signal.changed.wait_for(lock, std::chrono::seconds(5),
                                          [&] { return portQueue.ready() || errorQueue.ready(); });
  if (reported && portQueue.ready()) {
    std::string url = "https://127.0.0.1:" + std::to_string(portQueue.take());
    lock.unlock();
    // Noted while the start lock is held, so that the next start finds it.
    websv::noteAddress(url);
    console::launcherOut("サーバー起動成功: " + url + "\n");
    startup::openBrowser(url);
    endStart();
    idle();
  }
  endStart();
  if (!reported) {
    console::launcherOut("起動タイムアウト\n");
    finish(1);
  }
  std::string error = errorQueue.take();
  lock.unlock();
  console::launcherOut("起動失敗: " + error + "\n");
  finish(1);
}
