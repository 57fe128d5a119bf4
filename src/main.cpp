// The launcher: prepares the program's directory, starts the HTTPS server and
// opens the page in the browser, then idles until the process is ended.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "base/rendezvous.hpp"
#include "launcher/cert.hpp"
#include "launcher/startup.hpp"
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

// Failures that mean the program's directory cannot be written by this user.
bool cannotWrite(const std::error_code& ec) {
  return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
         ec == std::errc::read_only_file_system;
}

[[noreturn]] void idle() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(3));
}

}  // namespace

int main(int argc, char** argv) {
  startup::setupConsole();

  // Every relative path of the program (userdata/, cache/, cert/) lives beside it.
  std::error_code ec;
  std::filesystem::path program = startup::programPath(ec);
  if (!ec) startup::enterProgramDirectory(program.parent_path(), ec);
  if (ec) {
    console::launcherErr("program directory: " + ec.message() + "\n");
    finish(1);
  }

  const std::vector<std::string> args = startup::arguments(argc, argv);
  if (args.size() != 1) {
    console::launcherOut("ユーザーデータファイルを指定してください\n");
    finish(2, args.empty() ? "アカウントの ZIP ファイルを " + utf8FromPath(program.filename()) +
                                 " の上にドロップして起動してください\n"
                           : std::string());
  }

  // Two starts in one directory take turns at the steps that write there: the
  // second waits until the first one's server has read the certificate, then
  // finds the database in place. Released before finish, which may wait for Enter.
  const int startLock = platform::lockFile("lumetra-mypage.lock", ec);
  if (startLock < 0 && cannotWrite(ec)) {
    console::launcherOut(
        "error:" + console::printable(utf8FromPath(program.parent_path())) +
        ": このフォルダーには書き込めません。プログラムをドキュメントなど自分のフォルダーに"
        "移してから起動してください\n");
    finish(1);
  }
  if (startLock < 0) {
    console::launcherOut("error:lock lumetra-mypage.lock: " + ec.message() + "\n");
    finish(1);
  }

  console::launcherOut("ユーザーデータ展開\n");
  if (Error error = launcher::unpackUserdata(args[0], "userdata")) {
    console::launcherOut("\nerror:" + *error + "\n");
    platform::unlockFile(startLock);
    finish(1);
  }
  if (std::optional<std::string> hint = launcher::missingUserFileHint("userdata")) {
    console::launcherErr(*hint);
  }
  if (Error error = launcher::generate_cert()) {
    console::launcherOut("error:" + *error + "\n");
    platform::unlockFile(startLock);
    finish(1);
  }
  if (Error error = launcher::unzipdb(args[0])) {
    console::launcherOut("\nerror:" + *error + "\n");
    platform::unlockFile(startLock);
    finish(1);
  }

  websv::prepareCache();
  Signal signal;
  Rendezvous<int> portQueue(signal);
  Rendezvous<std::string> errorQueue(signal);
  websv::Main(portQueue, errorQueue);

  std::unique_lock lock(signal.mutex);
  bool reported = signal.changed.wait_for(lock, std::chrono::seconds(5),
                                          [&] { return portQueue.ready() || errorQueue.ready(); });
  platform::unlockFile(startLock);
  if (!reported) {
    console::launcherOut("起動タイムアウト\n");
    finish(1);
  }
  if (portQueue.ready()) {
    std::string url = "https://127.0.0.1:" + std::to_string(portQueue.take());
    lock.unlock();
    console::launcherOut("サーバー起動成功: " + url + "\n");
    startup::openBrowser(url);
    idle();
  }
  std::string error = errorQueue.take();
  lock.unlock();
  console::launcherOut("起動失敗: " + error + "\n");
  finish(1);
}
