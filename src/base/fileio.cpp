// Whole-file reads for request handlers, and what a failed read says about the file.
#include "base/fileio.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>

#include "base/pathtext.hpp"
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>
#endif

#ifndef _WIN32

namespace {

// Closes the descriptor when the reading is done, whichever way it ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads fd into storage from its first byte, keeping spare bytes of it after
// what was read and doubling it when reads fill it; the length read. An empty
// read ends the file, and so does a short one when shortEnds (as it does for
// every regular file). A positioned file is read from its first byte whatever
// its offset.
std::optional<std::size_t> readAll(int fd, std::string& storage, std::size_t spare, bool shortEnds,
                                   std::error_code& ec, bool positioned = false) {
  std::size_t length = 0;
  for (;;) {
    if (length == storage.size() - spare) storage.resize(2 * storage.size());
    const std::size_t room = storage.size() - spare - length;
    char* into = storage.data() + length;
    const ssize_t n =
        positioned ? ::pread(fd, into, room, static_cast<off_t>(length)) : ::read(fd, into, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A directory opens but cannot be read (EISDIR).
      ec = {errno, std::generic_category()};
      return std::nullopt;
    }
    length += static_cast<std::size_t>(n);
    if (n == 0 || (shortEnds && static_cast<std::size_t>(n) < room)) return length;
  }
}

// Straight system calls: a ranking page reads a file per request, and each
// call costs a microsecond or more on virtual machines.
std::optional<std::string> readWhole(const std::string& path, std::error_code& ec,
                                     std::size_t spare) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  struct stat status;
  if (::fstat(file.fd, &status) != 0) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  // A regular file is read in one call for one byte more than its size.
  const bool regular = S_ISREG(status.st_mode);
  std::string content((regular ? static_cast<std::size_t>(status.st_size) + 1 : 65536) + spare,
                      '\0');
  const std::optional<std::size_t> length = readAll(file.fd, content, spare, regular, ec);
  if (!length) return std::nullopt;
  content.resize(*length);
  return content;
}

// The files this thread read last, kept open. Opening and closing a file
// cost several times looking its path up: each makes and drops an open file
// and a descriptor, under a lock that every thread of the process shares
// (an eighth of a ranking page's processor time under load). A kept
// descriptor is read only while its path names the same file with the same
// owner, mode and change time (which any change of its attributes or content
// sets), so that reading it gives what opening the path would; its bytes are
// read anew every time.
struct KeptFile {
  std::string path;
  int fd;
  struct stat status;
  std::uint64_t lastUse;
};

struct KeptFiles {
  static constexpr std::size_t count = 4;
  std::vector<KeptFile> files;
  std::uint64_t clock = 0;
  ~KeptFiles() {
    for (const KeptFile& file : files) ::close(file.fd);
  }
};

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode &&
         a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Descriptors are kept only where the process may hold many: connections
// need them more.
bool roomForKeptFiles() {
  static const bool roomy = [] {
    rlimit limit{};
    return getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur >= 1024;
  }();
  return roomy;
}

// Keeps fd as the descriptor of path, in place of the one used longest ago.
void keepFile(KeptFiles& kept, const std::string& path, int fd, const struct stat& status) {
  if (kept.files.size() == KeptFiles::count) {
    auto oldest = std::min_element(
        kept.files.begin(), kept.files.end(),
        [](const KeptFile& a, const KeptFile& b) { return a.lastUse < b.lastUse; });
    ::close(oldest->fd);
    kept.files.erase(oldest);
  }
  kept.files.push_back({path, fd, status, ++kept.clock});
}

std::optional<std::size_t> readInto(const std::string& path, std::string& storage,
                                    std::error_code& ec, std::size_t spare) {
  // Only growth fills new room with zeros; the storage keeps its size.
  if (storage.size() < 65536 + spare) storage.resize(65536 + spare);
  thread_local KeptFiles kept;
  auto file = std::find_if(kept.files.begin(), kept.files.end(),
                           [&](const KeptFile& f) { return f.path == path; });
  if (file != kept.files.end()) {
    struct stat status;
    if (::stat(path.c_str(), &status) == 0 && sameFile(status, file->status)) {
      file->lastUse = ++kept.clock;
      return readAll(file->fd, storage, spare, true, ec, true);
    }
    ::close(file->fd);
    kept.files.erase(file);
  }
  Descriptor opened{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (opened.fd < 0) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  const std::optional<std::size_t> length = readAll(opened.fd, storage, spare, true, ec);
  struct stat status;
  if (length && roomForKeptFiles() && ::fstat(opened.fd, &status) == 0 && S_ISREG(status.st_mode)) {
    keepFile(kept, path, std::exchange(opened.fd, -1), status);
  }
  return length;
}

}  // namespace

#else

namespace {

std::optional<std::string> readWhole(const std::string& path, std::error_code& ec,
                                     std::size_t spare) {
  const std::filesystem::path name = systemPath(pathFromUtf8(path));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(_wfopen(name.c_str(), L"rb"), std::fclose);
  if (!file) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  std::string content;
  // Sized from the open file up front (only a regular file has a size), the
  // content is read in place and once.
  struct _stat64 status;
  const std::uint64_t size =
      _fstat64(_fileno(file.get()), &status) == 0 && (status.st_mode & _S_IFREG) ? status.st_size
                                                                                 : 0;
  content.reserve(static_cast<std::size_t>(size) + spare);
  content.resize(static_cast<std::size_t>(size));
  content.resize(std::fread(content.data(), 1, content.size(), file.get()));
  // Whatever the size did not tell (a file that grew, or one without a size).
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, n);
  if (content.capacity() - content.size() < spare) content.reserve(content.size() + spare);
  if (std::ferror(file.get())) {
    ec = {errno ? errno : EIO, std::generic_category()};
    return std::nullopt;
  }
  return content;
}

std::optional<std::size_t> readInto(const std::string& path, std::string& storage,
                                    std::error_code& ec, std::size_t spare) {
  std::optional<std::string> content = readWhole(path, ec, spare);
  if (!content) return std::nullopt;
  const std::size_t length = content->size();
  content->resize(length + spare);
  storage = std::move(*content);
  return length;
}

}  // namespace

#endif

namespace {

// Memory that cannot be had for a file's content is a failure to read it,
// like any other.
template <class Read>
auto catchingMemoryFailure(std::error_code& ec, Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    ec = std::make_error_code(std::errc::not_enough_memory);
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> readWholeFile(const std::string& path, std::error_code& ec,
                                         std::size_t spare) {
  return catchingMemoryFailure(ec, [&] { return readWhole(path, ec, spare); });
}

std::optional<std::size_t> readFileInto(const std::string& path, std::string& storage,
                                        std::error_code& ec, std::size_t spare) {
  return catchingMemoryFailure(ec, [&] { return readInto(path, storage, ec, spare); });
}

bool isAbsence(const std::error_code& ec) {
  // EINVAL is how Windows' C library reports a name the system refuses.
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
         ec == std::errc::filename_too_long || ec == std::errc::illegal_byte_sequence ||
         ec == std::errc::invalid_argument;
}
