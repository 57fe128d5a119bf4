/*
 * Runs the test mirror as a child process whose files live in a temporary directory. The
 * constructor lays out the served directory and an empty rules file, forks, executes the binary
 * and polls its captured standard output for the line naming the port. From then on the test and
 * the child meet only in files: put and rule write them, requests reads the log back.
 */
#include "mirror.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

Mirror::Mirror(const MirrorOptions& options) {
  fs::create_directories(dir_.path / "root");
  writeFile(dir_.path / "rules", "");
  std::vector<std::string> args{LUMETRA_MIRROR,
                                "--root",
                                (dir_.path / "root").string(),
                                "--port",
                                std::to_string(options.port),
                                "--log",
                                (dir_.path / "requests").string(),
                                "--rules",
                                (dir_.path / "rules").string()};
  if (!options.cert.empty()) {
    args.insert(args.end(), {"--cert", options.cert, "--key", options.key});
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string out = (dir_.path / "stdout").string();
  std::string err = (dir_.path / "stderr").string();

  pid_ = fork();
  if (pid_ == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o < 0 || e < 0) _exit(127);
    dup2(o, 1);
    dup2(e, 2);
    closeFrom(3);
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process.
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");

  const std::string line = "listening on ";
  for (int i = 0; i < 1000; ++i) {
    std::string text = readFile(out);
    // Waits for the newline too: "listening on 184" could be the first half of 18480.
    if (text.find('\n') != std::string::npos && text.starts_with(line)) {
      port_ = std::stoi(text.substr(line.size()));
      return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("mirror did not start: " + readFile(err));
    }
    std::this_thread::sleep_for(10ms);
  }
  // The destructor does not run when a constructor throws, so the child must be ended here.
  stop();
  throw std::runtime_error("mirror did not start in time");
}

Mirror::~Mirror() {
  stop();
}

void Mirror::put(const std::string& name, std::string_view bytes) {
  writeFile(dir_.path / "root" / name, bytes);
}

void Mirror::rule(const std::string& path, const std::string& action) {
  std::ofstream(dir_.path / "rules", std::ios::app) << path << ' ' << action << '\n';
}

std::vector<std::string> Mirror::requests() const {
  std::vector<std::string> lines;
  std::istringstream text(readFile(dir_.path / "requests"));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

void Mirror::stop() {
  // kill with -1 would signal every process this user may signal, so a second stop must end here.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

}  // namespace testsupport
