// Process tests: start the real program in a directory of its own, talk HTTPS
// to it, and build the ZIP archives it reads.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

struct ssl_st;

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh directory under the system's temporary directory, removed with its content.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  fs::path path;
};

struct StartOptions {
  std::vector<std::string> args;                 // arguments after the program name
  std::function<void(const fs::path&)> prepare;  // fills the program's directory first
  bool waitForServer = true;                     // wait for the start-up line and read the port
  // An empty cache/jsondb is made before prepare runs, so that the program
  // starts without fetching the ranking database from the mirror.
  bool presetRankingDatabase = true;
  // Standard output goes to a pipe, copied to the output file until
  // closeOutput() closes its reading end, as a viewer that has been closed.
  bool pipedOutput = false;
  // Starts the copy of the program in this directory (another Program's
  // dir()) instead of a fresh one; presetRankingDatabase then does nothing.
  fs::path home;
  // Starts the program from this directory instead of an empty one (caller()).
  fs::path from;
  // Shell commands the fake browser opener runs after it has recorded the address.
  std::string openerScript;
  // NAME=value entries of the program's environment, in place of inherited
  // ones of the same name (a PATH given here leaves out the fake opener).
  std::vector<std::string> env;
  // Runs the program without any capability, so that file permissions hold
  // even when the tests run as root.
  bool unprivileged = false;
};

// The running program: a copy of the binary in its own temporary directory,
// started from another directory, its output captured in files. A fake
// "xdg-open" on its PATH records the address it is asked to open and, as real
// openers do, prints a line on each of its streams.
class Program {
 public:
  explicit Program(const StartOptions& options);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const fs::path& dir() const { return home_; }
  // The empty directory it is started from, unless StartOptions::from names another.
  fs::path caller() const { return logs_.path / "caller"; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string output() const;   // standard output so far
  std::string errors() const;   // standard error so far
  std::string browser() const;  // what the fake browser opener was given, "" if not run
  // Waits until standard output (error) holds text; false on time-out.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout = 10s) const;
  // Waits until standard error holds text; false on time-out.
  bool waitForErrors(std::string_view text, std::chrono::milliseconds timeout = 10s) const;
  // Waits for the process to end; its exit status, or -1 on time-out.
  int wait(std::chrono::milliseconds timeout = 10s);
  bool running();
  void stop();
  // With pipedOutput: stops reading standard output and closes the pipe.
  void closeOutput();
  // With pipedOutput: stops reading standard output, leaving the pipe open
  // and filling, as a terminal paused with Ctrl-S; and reads on again.
  void pauseOutput() { paused_ = true; }
  void resumeOutput() { paused_ = false; }

 private:
  std::optional<TempDir> ownHome_;
  fs::path home_;
  TempDir logs_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
  int outputPipe_ = -1;
  std::atomic<bool> pumping_{false};
  std::atomic<bool> paused_{false};
  std::thread pump_;
};

// The program that the tests of a suite share: started by SetUpTestSuite,
// checked by each test's SetUp. googletest skips every test of a suite whose
// SetUpTestSuite fails, and a skip is no failure: a program that could not
// start fails each test instead, with the cause.
class SuiteProgram {
 public:
  void start(const StartOptions& options);
  void stop() { program_.reset(); }
  // Fails the current test (fatally) when the program did not start.
  void check() const;
  Program* operator->() const { return program_.get(); }

 private:
  std::unique_ptr<Program> program_;
  std::string failure_;
};

// Everything written to standard output while f runs; drain runs before and
// after f, to write out what is still queued for standard output.
std::string captureOutput(
    const std::function<void()>& f, const std::function<void()>& drain = [] {});

// The same for standard error.
std::string captureErrors(
    const std::function<void()>& f, const std::function<void()>& drain = [] {});

#ifndef _WIN32
// While error is not 0, every fsync of a directory in this process fails
// with it, files are flushed as usual: a file system that does not flush
// directories (EINVAL, say), or one that fails (EIO).
void failDirectoryFlushes(int error);
#endif

// Copies a file into the program's directory (or any directory).
void writeFile(const fs::path& path, std::string_view bytes);
std::string readFile(const fs::path& path);

struct Response {
  bool ok = false;  // false when no HTTP answer came (connection closed, refused...)
  std::string error;
  long status = 0;
  long httpVersion = 0;                        // 11 for HTTP/1.1, 2 for HTTP/2
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool has(const std::string& header) const { return headers.count(header) != 0; }
  std::string header(const std::string& name) const;
};

struct RequestOptions {
  std::string method = "GET";
  std::string body;
  bool offerHttp2 = false;
};

// An HTTPS client that keeps its connection between requests (certificates are
// not checked: the program makes a new self-signed one on every start).
class Client {
 public:
  explicit Client(int port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  // target is sent exactly as given (no path normalisation).
  Response request(const std::string& target, const RequestOptions& options = {});
  long connectionsOpened() const;

 private:
  int port_;
  void* curl_;
};

// One request on a fresh connection.
Response request(int port, const std::string& target, const RequestOptions& options = {});

// A TCP connection to 127.0.0.1:port: its descriptor, or -1.
int connectLoopback(int port);

// A raw TLS connection to 127.0.0.1:port whose bytes the test writes
// itself. No read or write on it waits more than 5 s for the server.
struct TlsPeer {
  explicit TlsPeer(int port);
  ~TlsPeer();
  TlsPeer(const TlsPeer&) = delete;
  TlsPeer& operator=(const TlsPeer&) = delete;
  bool ok() const { return ssl != nullptr; }
  // Writes all bytes; false when the connection failed first.
  bool write(std::string_view bytes);
  // Reads until the server closes, fails, or limit bytes have come.
  std::string read(std::size_t limit = SIZE_MAX);
  // Ends the sending side (close_notify, then the TCP write side) and keeps
  // reading possible.
  void closeSending();
  // Closes with a reset instead of an orderly close.
  void reset();
  int fd;
  std::unique_ptr<ssl_st, void (*)(ssl_st*)> ssl;
};

// The status line of a reply.
std::string statusLine(std::string_view reply);

// Sends bytes as they are over a fresh TLS connection to 127.0.0.1:port and
// returns everything received until the server closes or stays quiet for
// the given time.
std::string exchange(int port, std::string_view bytes,
                     std::chrono::milliseconds quiet = std::chrono::milliseconds(500));

struct ZipEntry {
  std::string name;
  std::string data;
  bool directory = false;
  // Unix mode bits recorded for the entry; 0 leaves the archive writer's default.
  unsigned mode = 0;
  // Another creator system (a ZIP_OPSYS_* value) recorded with the raw external
  // attributes below, in place of mode; -1 keeps mode.
  int system = -1;
  unsigned attributes = 0;
  bool stored = false;  // data kept uncompressed instead of deflated
};

// Writes a ZIP archive holding the entries in order.
void makeZip(const fs::path& path, const std::vector<ZipEntry>& entries);

// size pseudo-random bytes, the same for the same seed; deflate cannot shrink them.
std::string noise(std::size_t size, unsigned seed);

// Runs f in a child process without any capability, so that file permissions
// hold even when the tests run as root; f's result as the child's status.
bool unprivileged(const std::function<bool()>& f);

// The same on a thread of its own (capabilities belong to each thread), for
// f that needs what runs in this process, such as the console's writer;
// the process keeps its working directory and its own capabilities.
bool unprivilegedThread(const std::function<bool()>& f);

#ifndef _WIN32
// Mounts for one test: the process gets a mount namespace of its own, whose
// mounts no other process sees, and gives it up (with what it mounted in it)
// when the test ends. A test that cannot have one skips.
class OwnMounts {
 public:
  // Empty when the namespace is there; else why not.
  OwnMounts();
  ~OwnMounts();
  OwnMounts(const OwnMounts&) = delete;
  OwnMounts& operator=(const OwnMounts&) = delete;
  const std::string& failure() const { return failure_; }
  // Mounts a fresh tmpfs at dir, made if missing (a failed mount fails the test).
  bool tmpfs(const fs::path& dir);
  // Mounts the directory from at dir (the same file system seen twice).
  bool bind(const fs::path& from, const fs::path& dir);
  // Unmounts everything mounted in this namespace at or below dir.
  void unmountBelow(const fs::path& dir);

 private:
  std::string failure_;
  int previous_ = -1;  // the namespace to go back to
};
#endif

#ifdef __linux__
// Sets or clears the immutable flag of path, which keeps even root from
// changing or removing it: false where the file system or the process's
// rights allow no such flag.
bool setImmutable(const fs::path& path, bool on);
#endif

// The path of the program binary under test.
fs::path programBinary();

#ifndef _WIN32
// Closes every descriptor from lowest on: in a child before it starts
// another program, so that the program holds nothing of the test's.
void closeFrom(int lowest);
#endif

}  // namespace testsupport
