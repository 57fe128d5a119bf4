// The launcher: prepares the program's directory, starts the HTTPS server and
// opens the page in the browser, then idles until the process is ended.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console.hpp"
#include "launcher/cert.hpp"
#include "launcher/platform.hpp"
#include "launcher/unzipdb.hpp"
#include "launcher/userdata.hpp"
#include "rendezvous.hpp"
#include "websv/partial.hpp"
#include "websv/server.hpp"

namespace {

// Ends the process at once: the server thread may be waiting on a hand-over
// that lives on main's stack, so nothing may be unwound under it. What is
// still on its way to the console is written first.
[[noreturn]] void finish(int status) {
  console::flush();
  std::fflush(nullptr);
  if (status != 0) platform::holdOwnConsole();
  std::_Exit(status);
}

[[noreturn]] void idle() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(3));
}

}  // namespace

int main(int argc, char** argv) {
  platform::setupConsole();

  // Every relative path of the program (userdata/, cache/, cert/) lives beside it.
  std::error_code ec;
  std::filesystem::path program = platform::programPath(ec);
  if (!ec) std::filesystem::current_path(program.parent_path(), ec);
  if (ec) {
    console::launcherErr("program directory: " + ec.message() + "\n");
    finish(1);
  }

  const std::vector<std::string> args = platform::arguments(argc, argv);
  if (args.size() != 1) {
    console::launcherOut("ユーザーデータファイルを指定してください\n");
    finish(2);
  }

  // Two starts in one directory take turns at the steps that write there: the
  // second waits until the first one's server has read the certificate, then
  // finds the database in place. Released before finish, which may wait for Enter.
  const int startLock = platform::lockFile("lumetra-mypage.lock", ec);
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
  if (Error error = launcher::unzipdb()) {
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
    platform::openBrowser(url);
    idle();
  }
  std::string error = errorQueue.take();
  lock.unlock();
  console::launcherOut("起動失敗: " + error + "\n");
  finish(1);
}
