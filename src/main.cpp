// The launcher: prepares the program's directory, starts the HTTPS server and
// opens the page in the browser, then idles until the process is ended.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "console.hpp"
#include "launcher/cert.hpp"
#include "launcher/extract.hpp"
#include "launcher/platform.hpp"
#include "launcher/unzipdb.hpp"
#include "rendezvous.hpp"
#include "websv/partial.hpp"
#include "websv/server.hpp"

namespace {

// Ends the process at once: the server thread may be waiting on a hand-over
// that lives on main's stack, so nothing may be unwound under it.
[[noreturn]] void finish(int status) {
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
    console::err("program directory: " + ec.message() + "\n");
    finish(1);
  }

  const std::vector<std::string> args = platform::arguments(argc, argv);
  if (args.size() != 1) {
    console::out("ユーザーデータファイルを指定してください\n");
    finish(2);
  }

  console::out("ユーザーデータ展開\n");
  if (Error error = launcher::unzipWithProgress(args[0], "./userdata")) {
    console::out("\nerror:" + *error + "\n");
    finish(1);
  }
  if (Error error = launcher::generate_cert()) {
    console::out("error:" + *error + "\n");
    finish(1);
  }
  if (Error error = launcher::unzipdb()) {
    console::out("\nerror:" + *error + "\n");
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
  if (!reported) {
    console::out("起動タイムアウト\n");
    finish(1);
  }
  if (portQueue.ready()) {
    std::string url = "https://127.0.0.1:" + std::to_string(portQueue.take());
    lock.unlock();
    console::out("サーバー起動成功: " + url + "\n");
    platform::openBrowser(url);
    idle();
  }
  std::string error = errorQueue.take();
  lock.unlock();
  console::out("起動失敗: " + error + "\n");
  finish(1);
}
