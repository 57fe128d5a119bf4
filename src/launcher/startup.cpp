// Starting up on POSIX systems.
#ifndef _WIN32
#include "launcher/startup.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "base/console.hpp"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace startup {

std::filesystem::path programPath(std::error_code& ec) {
#ifdef __APPLE__
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buffer(size);
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    ec = std::make_error_code(std::errc::filename_too_long);
    return {};
  }
  return std::filesystem::canonical(buffer.data(), ec);
#else
  return std::filesystem::read_symlink("/proc/self/exe", ec);
#endif
}

std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + std::min(argc, 1), argv + argc);
}

void enterProgramDirectory(const std::filesystem::path& dir, std::error_code& ec) {
  std::filesystem::current_path(dir, ec);
}

bool ownConsoleWindow() {
  return false;
}

void waitForEnter() {
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
}

namespace {
// Ctrl-C during a progress bar ends the bar's line, so that the shell's
// prompt starts on a line of its own; then the signal ends the process as
// it would have.
void onInterrupt(int signal) {
  if (console::outputLineOpen()) {
    const ssize_t written = ::write(STDOUT_FILENO, "\n", 1);
    static_cast<void>(written);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}
}  // namespace

void setupConsole() {
  // Output piped to a viewer that has been closed must cost lines, not the
  // process: writes then fail with EPIPE instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, onInterrupt);
}

void openBrowser(const std::string& url) {
#ifdef __APPLE__
  const char* program = "open";
#else
  const char* program = "xdg-open";
#endif
  std::vector<char*> argv{const_cast<char*>(program), const_cast<char*>(url.c_str()), nullptr};
  // The opener's own messages ("no method available", a browser's warnings)
  // are not the program's: it gets the null device for all three streams and
  // a session of its own, so that neither its output nor Ctrl-C in the
  // program's console reaches it.
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  short flags = POSIX_SPAWN_SETSID;
#ifdef __APPLE__
  flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
  bool ready = posix_spawnattr_setflags(&attributes, flags) == 0;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    ready =
        ready && posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                  fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0) == 0;
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
  // Every descriptor is close-on-exec; this also covers one that a library
  // opened without it, or a socket accepted at this very moment.
  ready = ready && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;
#endif
  pid_t pid;
  // Started without a shell; the launcher does not wait, a detached thread
  // reaps the opener so that it leaves no zombie behind.
  if (ready && posix_spawnp(&pid, program, &actions, &attributes, argv.data(), environ) == 0) {
    try {
      std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    } catch (const std::system_error&) {
      // No thread to spare: the opener stays a zombie until the program ends.
    }
  }
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace startup
#endif
