/*
 * Supports tests that run a built program and talk to it. Program lays out a home directory and a
 * log directory, forks the binary with its output sent to files, and then learns the port by
 * polling those files; Client, request, TlsPeer and exchange take that port and connect over TLS.
 * Waiting and output checks reread the log files, so a test and the running program share no
 * memory. Further helpers build ZIP archives, capture this process's own output, and run a
 * function without capabilities or among private mounts. Process, mount and raw TLS helpers exist
 * on POSIX alone.
 */
#include "process.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/securebits.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#ifndef _WIN32
// Program's constructor walks this list to build the child's environment.
extern char** environ;
#endif

namespace testsupport {

TempDir::TempDir() {
#ifdef _WIN32
  // No mkdtemp: a random name, taken by whoever creates the directory first.
  std::random_device random;
  // create_directory returns false for a directory that already exists, so a name in use is passed
  // over and another one is drawn.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("lumetra-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary directory could be made");
#else
  // mkdtemp overwrites the six X in pattern's own buffer, which is why the string must be
  // modifiable and is read back afterwards.
  std::string pattern = (fs::temp_directory_path() / "lumetra-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path = pattern;
#endif
}

TempDir::~TempDir() {
  // The error_code overloads keep file system errors from throwing out of the destructor.
  std::error_code ec;
  // Read-only files or directories left by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // The rights are added before the iterator's next step opens the entry, so a directory left
    // with mode 000 can still be entered.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path, ec);
}

void writeFile(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string. waitForFile and Program::browser() rely
// on this, as their files may not exist yet.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
// Swaps the descriptor itself for a temporary file while f runs, so that raw writes and the output
// of child processes are caught along with stdio's.
std::string captureStream(int stream, const std::function<void()>& f,
                          const std::function<void()>& drain) {
  // What was queued before f must reach the old destination, or it would turn up in the captured
  // text.
  drain();
  std::fflush(nullptr);
  int saved = dup(stream);
  std::FILE* file = std::tmpfile();
  dup2(fileno(file), stream);
  f();
  // Queued output has to be written while the descriptor still points at the temporary file; after
  // the dup2 below it would go to the real stream.
  drain();
  std::fflush(nullptr);
  dup2(saved, stream);
  close(saved);
  std::string text;
  // The duplicated descriptor shares its file offset with file, which therefore stands at the end
  // of what f wrote.
  std::rewind(file);
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}
}  // namespace

std::string captureOutput(const std::function<void()>& f, const std::function<void()>& drain) {
  return captureStream(STDOUT_FILENO, f, drain);
}

std::string captureErrors(const std::function<void()>& f, const std::function<void()>& drain) {
  return captureStream(STDERR_FILENO, f, drain);
}

fs::path programBinary() {
  return LUMETRA_BINARY;
}

#ifndef _WIN32
// The upper bound ~0u is the largest descriptor number, so one system call covers the whole range
// without listing what is open.
void closeFrom(int lowest) {
  close_range(static_cast<unsigned>(lowest), ~0u, 0);
}
#endif

// Starting the program is POSIX only: the Windows build has no process tests.
#ifndef _WIN32
namespace {

// Leaves the process and the programs it starts without capabilities: as
// root, a program started gets every capability again unless the root
// privilege is switched off for good first.
bool dropCapabilities() {
  // Changing the secure bits itself takes a capability, so this must come before capset gives them
  // all up. Other users skip it: they have no root privilege to switch off.
  if (geteuid() == 0 && prctl(PR_SET_SECUREBITS, SECBIT_NOROOT | SECBIT_NOROOT_LOCKED) != 0) {
    return false;
  }
  // Version 3 of the interface spreads the capability sets over two structures of 32 bits each.
  // Both are zeroed, which empties the effective, permitted and inheritable sets; pid 0 means the
  // caller.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2]{};
  return syscall(SYS_capset, &header, none) == 0;
}

}  // namespace

// Strings, arrays and directories are all prepared before the fork. The child may then keep to
// plain system calls up to execve, which matters because other threads of the test could hold a
// lock, such as the allocator's, at the moment of the fork.
Program::Program(const StartOptions& options) {
  if (options.home.empty()) {
    // ownHome_ removes this directory with the Program. A directory passed in options.home is not
    // owned and stays for its owner to remove.
    home_ = ownHome_.emplace().path;
    fs::copy_file(programBinary(), home_ / "lumetra-mypage");
    if (options.presetRankingDatabase) fs::create_directories(home_ / "cache" / "jsondb");
  } else {
    home_ = options.home;
  }
  // Runs after the binary is copied and before the start, so it may change anything in the
  // directory, the binary included.
  if (options.prepare) options.prepare(home_);

  fs::path bin = logs_.path / "bin";
  fs::create_directories(bin);
  // The address is written with printf and no newline, so browser() returns exactly the arguments,
  // joined by spaces. openerScript comes last and can therefore delay or fail without losing the
  // record.
  writeFile(bin / "xdg-open",
            "#!/bin/sh\necho 'opener: no method available' && echo 'opener: not found' >&2\n"
            "printf '%s' \"$*\" > \"" +
                (logs_.path / "browser.txt").string() + "\"\n" + options.openerScript + "\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  fs::path caller = logs_.path / "caller";
  fs::create_directories(caller);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::string_view(*e).starts_with("PATH=")) continue;
    env.emplace_back(*e);
  }
  const char* path = std::getenv("PATH");
  // The fake opener's directory comes first, so a lookup of xdg-open finds it before an installed
  // one.
  env.push_back("PATH=" + bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
  for (const std::string& entry : options.env) {
    // The name keeps its '=', so FOO=1 replaces FOO=2 but leaves FOOBAR=3 alone. Entries must have
    // the form NAME=value.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(entry);
  }
  // These pointers lead into env's strings, so env must not change from here on; the same holds
  // for args and argv. execve needs the closing null in both arrays.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string program = (home_ / "lumetra-mypage").string();
  std::vector<std::string> args{program};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::string out = (logs_.path / "stdout.txt").string();
  std::string err = (logs_.path / "stderr.txt").string();
  std::string cwd = options.from.empty() ? caller.string() : options.from.string();
  int pipeEnds[2] = {-1, -1};
  // Both ends close on exec, so programs started elsewhere in the test do not inherit them. The
  // copy that dup2 makes at descriptor 1 lacks that flag and survives.
  if (options.pipedOutput && pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ == 0) {
    int o =
        options.pipedOutput ? pipeEnds[1] : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = open("/dev/null", O_RDONLY);
    // A failed set-up or execve shows up in the parent as exit status 127, a failed capability
    // drop as 126.
    if (o < 0 || e < 0 || null < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(null, 0);
    dup2(o, 1);
    dup2(e, 2);
    // The program gets the standard streams alone, as from a shell: none of
    // the descriptors above, nor any other of the test's.
    closeFrom(3);
    // Comes after the files are opened and the directory is changed, so those steps still run with
    // the test's own rights.
    if (options.unprivileged && !dropCapabilities()) _exit(126);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (options.pipedOutput) {
    // While the parent held a writing end, the reader would never see the end of the stream once
    // the program has ended.
    close(pipeEnds[1]);
    outputPipe_ = pipeEnds[0];
    pumping_ = true;
    // Copies the pipe to the output file until closeOutput() clears pumping_ or the stream ends.
    // The path is captured by value, since the constructor's local is gone while the thread still
    // runs.
    pump_ = std::thread([this, out] {
      std::ofstream file(out, std::ios::binary);
      char buffer[4096];
      while (pumping_) {
        // With nobody reading, the pipe fills up and the program's next write to it blocks.
        if (paused_) {
          std::this_thread::sleep_for(10ms);
          continue;
        }
        pollfd ready{outputPipe_, POLLIN, 0};
        // The 20 ms limit lets the loop look at pumping_ and paused_ again even when the program
        // prints nothing.
        if (poll(&ready, 1, 20) <= 0) continue;
        ssize_t n = read(outputPipe_, buffer, sizeof buffer);
        if (n <= 0) break;
        file.write(buffer, n);
        // Flushed for each block, because waitForOutput() looks for the text in the file.
        file.flush();
      }
    });
  }

  if (options.waitForServer) {
    const std::string line = "サーバー起動成功: https://127.0.0.1:";
    // No destructor runs after a throw here: the program and the copying
    // thread end first.
    auto fail = [this](const std::string& what) {
      stop();
      closeOutput();
      throw std::runtime_error(what + ": " + output() + errors());
    };
    // A program that has ended will not start: no need to wait out the time.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!waitForOutput(line, 50ms)) {
      // Looks once more after the program has ended: it may have printed the line and exited
      // between the last read and this check.
      if (!running() && !waitForOutput(line, 0ms)) {
        fail("program ended with status " + std::to_string(status_) + " before it started");
      }
      if (std::chrono::steady_clock::now() > deadline) fail("program did not start in 30 s");
    }
    std::string text = output();
    // stoi stops at the first character that is no digit, so text after the port does no harm.
    port_ = std::stoi(text.substr(text.find(line) + line.size()));
    // The start is over once it lets go of its lock: the old userdata/ is
    // removed, and what could not be removed told, after the start-up line.
    const fs::path lock = home_ / "lumetra-mypage.lock";
    for (;;) {
      const int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
      // A shared lock is refused while another process holds an exclusive one, and LOCK_NB makes
      // that an immediate answer. Closing the descriptor gives the lock straight back. A file that
      // cannot be opened counts as not free and is tried again.
      const bool free = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0;
      if (fd >= 0) close(fd);
      if (free || !running()) break;
      if (std::chrono::steady_clock::now() > deadline) fail("program kept its start lock for 30 s");
      std::this_thread::sleep_for(2ms);
    }
  }
}

// The process must be gone before the members' destructors remove its directories, and the thread
// must be joined before its own destructor, which would otherwise end the tests.
Program::~Program() {
  stop();
  closeOutput();
}

void Program::closeOutput() {
  // Makes a second call, or one without pipedOutput, do nothing.
  if (!pump_.joinable()) return;
  pumping_ = false;
  // The thread still polls and reads outputPipe_, so the pipe is closed only after it has ended.
  pump_.join();
  close(outputPipe_);
  outputPipe_ = -1;
}

std::string Program::output() const {
  return readFile(logs_.path / "stdout.txt");
}
std::string Program::errors() const {
  return readFile(logs_.path / "stderr.txt");
}
std::string Program::browser() const {
  return readFile(logs_.path / "browser.txt");
}

namespace {
// The file is read before the clock is checked, so a timeout of 0 still gives one look.
bool waitForFile(const fs::path& file, std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (readFile(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}
}  // namespace

bool Program::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) const {
  return waitForFile(logs_.path / "stdout.txt", text, timeout);
}
bool Program::waitForErrors(std::string_view text, std::chrono::milliseconds timeout) const {
  return waitForFile(logs_.path / "stderr.txt", text, timeout);
}

// Asks without blocking, and collects the exit status when the process has ended. pid_ then
// becomes -1, so that no later call waits for or signals a number the system may have given to
// another process.
bool Program::running() {
  if (pid_ <= 0) return false;
  int status;
  pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    // Death by a signal is told as shells do: SIGKILL, number 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return false;
  }
  return true;
}

// Can be called again after the end and returns the same status. stop() records none when it kills
// the program, so wait() then returns -1.
int Program::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(10ms);
  }
  return status_;
}

void Program::stop() {
  // Also collects a program that ended by itself, keeping its status.
  if (!running()) return;
  kill(pid_, SIGKILL);
  int status;
  // SIGKILL cannot be caught, so this wait needs no time limit; without it the child would stay a
  // zombie.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

void SuiteProgram::start(const StartOptions& options) {
  try {
    program_ = std::make_unique<Program>(options);
  } catch (const std::exception& e) {
    // program_ stays null here, which is what check() tests; operator-> may be used only after
    // check() has passed.
    failure_ = e.what();
  }
}

void SuiteProgram::check() const {
  if (!program_) GTEST_FAIL() << "the suite's program did not start: " << failure_;
}
#endif

// The name must be in lower case, as collectHeader stores it: "content-type" finds the value,
// "Content-Type" gives an empty string.
std::string Response::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

namespace {

// libcurl may deliver a body in several pieces, hence the append. Returning anything but the full
// size would abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t collectHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto* headers = static_cast<std::map<std::string, std::string>*>(user);
  // Each status line starts a new set, so after an interim answer such as 100 Continue only the
  // final answer's headers remain.
  if (line.starts_with("HTTP/")) headers->clear();
  std::size_t colon = line.find(':');
  // Passes over the blank line that ends the headers. When a header name comes twice, the later
  // value replaces the earlier one.
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // " text/html\r\n" becomes "text/html". For an empty value nothing is found, and npos + 1
    // wraps to 0, which erases the rest.
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*headers)[name] = value;
  }
  return size * count;
}

}  // namespace

Client::Client(int port) : port_(port), curl_(curl_easy_init()) {}
Client::~Client() {
  curl_easy_cleanup(static_cast<CURL*>(curl_));
}

// The handle is kept between calls so that libcurl can reuse the connection, but it keeps its
// options too. Each option is therefore set again here, whichever request came before.
Response Client::request(const std::string& target, const RequestOptions& options) {
  CURL* curl = static_cast<CURL*>(curl_);
  Response response;
  std::string url = "https://127.0.0.1:" + std::to_string(port_) + target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  // Ignores proxies set in the environment, which would otherwise receive requests meant for the
  // loopback address.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   options.offerHttp2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  // Returns the handle to GET after an earlier POST or HEAD. It must precede NOBODY and
  // POSTFIELDS, which choose the other kinds of request.
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOBODY, options.method == "HEAD" ? 1L : 0L);
  if (options.method != "GET" && options.method != "HEAD") {
    // libcurl keeps the pointer and does not copy the body; options outlives the transfer below.
    // The explicit size lets a body contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, options.body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(options.body.size()));
  }
  curl_easy_setopt(
      curl, CURLOPT_CUSTOMREQUEST,
      options.method == "HEAD" || options.method == "GET" ? nullptr : options.method.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
  CURLcode result = curl_easy_perform(curl);
  // Tells whether the transfer worked, not whether the server agreed: a 404 answer has ok true and
  // status 404.
  response.ok = result == CURLE_OK;
  if (!response.ok) response.error = curl_easy_strerror(result);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  long version = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
  response.httpVersion = version == CURL_HTTP_VERSION_1_1   ? 11
                         : version == CURL_HTTP_VERSION_2_0 ? 2
                                                            : version;
  return response;
}

// libcurl counts the new connections of the latest transfer alone: 0 after a request that reused
// the open one.
long Client::connectionsOpened() const {
  long count = 0;
  curl_easy_getinfo(static_cast<CURL*>(curl_), CURLINFO_NUM_CONNECTS, &count);
  return count;
}

Response request(int port, const std::string& target, const RequestOptions& options) {
  return Client(port).request(target, options);
}

void makeZip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  // libzip takes file names as UTF-8, on Windows too.
  const std::u8string name = path.u8string();
  zip_t* archive =
      zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& entry : entries) {
    zip_int64_t index;
    if (entry.directory) {
      index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The final 0 leaves the data owned by entry. libzip reads it no earlier than zip_close, so
      // entries must stay unchanged until then.
      zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
      index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    }
    if (index < 0) throw std::runtime_error(std::string("zip add: ") + zip_strerror(archive));
    auto at = static_cast<zip_uint64_t>(index);
    // 0 is a valid creator system, MS-DOS, which is why "not given" is -1.
    if (entry.system >= 0) {
      zip_file_set_external_attributes(archive, at, 0, static_cast<zip_uint8_t>(entry.system),
                                       entry.attributes);
    } else if (entry.mode != 0) {
      // Unix modes sit in the upper 16 bits of the external attributes: 0755 is 0x1ED and is
      // stored as 0x01ED0000.
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                       (entry.mode & 0xffffu) << 16);
    }
    if (entry.stored) zip_set_file_compression(archive, at, ZIP_CM_STORE, 0);
  }
  // The archive is compressed and written here, so errors in writing the file surface at this
  // call.
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
}

// The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on every
// platform.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace testsupport

namespace testsupport {

#ifdef _WIN32
bool unprivileged(const std::function<bool()>& f) {
  // Windows keeps read-only files read-only for every user.
  return f();
}
bool unprivilegedThread(const std::function<bool()>& f) {
  return f();
}
#else
bool unprivileged(const std::function<bool()>& f) {
  // Output still buffered would otherwise be copied into the child, which could print it a second
  // time.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    if (syscall(SYS_capset, &header, none) != 0) _exit(2);
    // _exit skips the exit handlers and buffers copied from the test process. Status 2 is kept for
    // a failed drop, apart from f's false. Changes f makes to memory stay in the child.
    _exit(f() ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2) << "could not drop capabilities";
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool unprivilegedThread(const std::function<bool()>& f) {
  bool dropped = false, result = false;
  // Capabilities given up cannot be taken back, so a thread that ends afterwards gives them up.
  // The join makes both results ready to read.
  std::thread([&] {
    // The system call itself: it changes the calling thread alone.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2]{};
    dropped = syscall(SYS_capset, &header, none) == 0;
    if (dropped) result = f();
  }).join();
  EXPECT_TRUE(dropped) << "could not drop capabilities";
  return result;
}

// unshare and setns act on the calling thread, so the object must be made and destroyed on the
// same one. The descriptor opened first is the way back.
OwnMounts::OwnMounts() {
  previous_ = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
  // A namespace of its own, and mounts in it that do not spread back to the
  // namespace it was copied from.
  if (previous_ < 0 || unshare(CLONE_NEWNS) != 0 ||
      mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    failure_ = std::string("no mount namespace of its own: ") + std::strerror(errno);
  }
}

OwnMounts::~OwnMounts() {
  if (failure_.empty()) {
    // Leaving the namespace without any process in it unmounts what it holds.
    setns(previous_, CLONE_NEWNS);
  }
  if (previous_ >= 0) close(previous_);
}

bool OwnMounts::tmpfs(const fs::path& dir) {
  fs::create_directories(dir);
  // The small size lets a test fill the file system quickly; writes beyond it fail for lack of
  // space.
  const bool mounted = mount("lumetra-test", dir.c_str(), "tmpfs", 0, "size=4m") == 0;
  EXPECT_TRUE(mounted) << "mount tmpfs at " << dir << ": " << std::strerror(errno);
  return mounted;
}

bool OwnMounts::bind(const fs::path& from, const fs::path& dir) {
  fs::create_directories(dir);
  const bool mounted = mount(from.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0;
  EXPECT_TRUE(mounted) << "bind " << from << " at " << dir << ": " << std::strerror(errno);
  return mounted;
}

void OwnMounts::unmountBelow(const fs::path& dir) {
  // Mount points as /proc/self/mountinfo names them (fifth field), innermost
  // last; spaces and the like come escaped, which temporary paths never hold.
  std::vector<std::string> points;
  std::ifstream info("/proc/self/mountinfo");
  // mountinfo lists resolved paths, so symbolic links in dir must be resolved before comparing.
  const std::string root = fs::weakly_canonical(dir).string();
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, inner, point;
    fields >> id >> parent >> device >> inner >> point;
    // The added slash keeps a root of /tmp/a from matching /tmp/ab.
    if (point == root || point.starts_with(root + "/")) points.push_back(point);
  }
  // Goes backwards so that inner mounts leave before those that hold them; MNT_DETACH works even
  // on one still in use. All points are collected first, since unmounting changes the list being
  // read.
  for (auto it = points.rbegin(); it != points.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
}

bool setImmutable(const fs::path& path, bool on) {
  // Opening read-only works for directories and for files already immutable, which refuse to be
  // opened for writing.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // Starts from the flags just read, so the file's other flags are kept.
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  // close may change errno, and the caller should find the reason the flag could not be set.
  const int error = errno;
  close(fd);
  errno = error;
  return done;
}

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TlsPeer::TlsPeer(int port) : fd(connectLoopback(port)), ssl(nullptr, SSL_free) {
  // Made by the first peer and shared by all later ones for the rest of the process. A client
  // context checks no certificate by default, so a self-signed one is accepted.
  static SSL_CTX* context = [] {
    // A write to a connection that the server has reset fails instead of
    // ending the tests.
    signal(SIGPIPE, SIG_IGN);
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_mode(c, SSL_MODE_AUTO_RETRY);
    return c;
  }();
  if (fd < 0) return;
  timeval timeout{5, 0};
  // Set before the handshake, so that a server that never answers cannot hold up SSL_connect
  // either.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  ssl.reset(SSL_new(context));
  SSL_set_fd(ssl.get(), fd);
  // A null ssl is what ok() reports. write, read and closeSending then do nothing, while the
  // descriptor stays open until the destructor or reset() closes it.
  if (SSL_connect(ssl.get()) != 1) ssl.reset();
}

TlsPeer::~TlsPeer() {
  ssl.reset();
  if (fd >= 0) close(fd);
}

bool TlsPeer::write(std::string_view bytes) {
  while (ok() && !bytes.empty()) {
    // Blocks of at most 1 MiB keep the length within the int that SSL_write takes.
    int n = SSL_write(ssl.get(), bytes.data(),
                      static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

std::string TlsPeer::read(std::size_t limit) {
  std::string data;
  char buffer[16384];
  // The limit is checked between reads, so the result can exceed it: with a limit of 10, a first
  // read of 500 bytes returns all 500.
  while (ok() && data.size() < limit) {
    int n = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

void TlsPeer::closeSending() {
  if (!ok()) return;
  // The first call sends close_notify without waiting for the server's, and ssl is kept, so read()
  // can still fetch the rest of the reply.
  SSL_shutdown(ssl.get());
  shutdown(fd, SHUT_WR);
}

void TlsPeer::reset() {
  // Lingering switched on with a time of 0 makes close discard unsent data and send a reset.
  // Setting fd to -1 keeps the destructor from closing it again.
  linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ssl.reset();
  close(fd);
  fd = -1;
}

std::string statusLine(std::string_view reply) {
  // Without a line end find gives npos, and the whole reply is returned.
  return std::string(reply.substr(0, reply.find("\r\n")));
}

std::string exchange(int port, std::string_view bytes, std::chrono::milliseconds quiet) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  if (!context) throw std::runtime_error("no TLS context");
  int fd = connectLoopback(port);
  if (fd < 0) throw std::runtime_error("cannot connect");
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  std::string received;
  if (SSL_connect(ssl.get()) == 1 &&
      SSL_write(ssl.get(), bytes.data(), static_cast<int>(bytes.size())) > 0) {
    // Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. It is set
    // after the request has been sent, so it limits the wait for the reply alone. A quiet time of
    // 0 would mean no limit.
    timeval wait{static_cast<time_t>(quiet.count() / 1000),
                 static_cast<suseconds_t>(quiet.count() % 1000 * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    int n;
    while ((n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0) received.append(buffer, n);
  }
  close(fd);
  return received;
}

#endif

}  // namespace testsupport
