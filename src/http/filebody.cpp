// Reply bodies read from a file a piece at a time.
#include "http/filebody.hpp"

#include <algorithm>
#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "base/pathtext.hpp"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace http {
namespace {
// Reads errno, so it has to run before any other call that may change it: openFileBody takes the
// error first and closes the descriptor afterwards.
std::error_code lastError() {
  return {errno, std::generic_category()};
}
}  // namespace

#ifdef _WIN32

// The object owns fd and cannot be copied, so the descriptor is closed once, when the last
// shared_ptr to it goes.
FileBody::~FileBody() {
  _close(fd);
}

std::shared_ptr<const FileBody> openFileBody(const std::string& path, std::error_code& ec) {
  // A directory does not open here (EACCES).
  const int fd =
      _wopen(systemPath(pathFromUtf8(path)).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    ec = lastError();
    return nullptr;
  }
  struct _stat64 status;
  if (_fstat64(fd, &status) != 0) {
    ec = lastError();
  } else if ((status.st_mode & _S_IFMT) == _S_IFDIR) {
    ec = std::make_error_code(std::errc::is_a_directory);
  } else if ((status.st_mode & _S_IFMT) != _S_IFREG) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    // From here the FileBody owns fd; the close below is reached only when the file was refused.
    return std::make_shared<const FileBody>(path, fd, static_cast<std::uint64_t>(status.st_size));
  }
  _close(fd);
  return nullptr;
}

// Bytes read before an error are still counted in the result, and ec is not touched on success, so
// a caller starts with a clear ec and checks it as well as the count.
std::size_t readFileBody(const FileBody& file, std::uint64_t offset, char* into, std::size_t size,
                         std::error_code& ec) {
  // A read at an offset of its own leaves other readers of the handle alone.
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.fd));
  std::size_t total = 0;
  while (total < size) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + total;
    at.Offset = static_cast<DWORD>(from);
    // The 64-bit offset travels in two halves: 5 GiB (0x140000000) becomes Offset 0x40000000 and
    // OffsetHigh 1.
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD n = 0;
    // ReadFile counts in 32 bits, so a larger request is split into reads of at most 1 GiB.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size - total, 1u << 30));
    if (!ReadFile(handle, into + total, want, &n, &at)) {
      const DWORD error = GetLastError();
      // Reading at or past the end is reported as an error here, but to the caller it is just a
      // short count.
      if (error != ERROR_HANDLE_EOF) ec = {static_cast<int>(error), std::system_category()};
      return total;
    }
    if (n == 0) return total;
    total += n;
  }
  return total;
}

#else

FileBody::~FileBody() {
  ::close(fd);
}

std::shared_ptr<const FileBody> openFileBody(const std::string& path, std::error_code& ec) {
  // Without waiting for a writer, should a FIFO stand at path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    ec = lastError();
    return nullptr;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    ec = lastError();
  } else if (S_ISDIR(status.st_mode)) {
    ec = std::make_error_code(std::errc::is_a_directory);
  } else if (!S_ISREG(status.st_mode)) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    return std::make_shared<const FileBody>(path, fd, static_cast<std::uint64_t>(status.st_size));
  }
  ::close(fd);
  return nullptr;
}

std::size_t readFileBody(const FileBody& file, std::uint64_t offset, char* into, std::size_t size,
                         std::error_code& ec) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t n =
        ::pread(file.fd, into + total, size - total, static_cast<off_t>(offset + total));
    // A signal came before any byte was read; total has not moved, so the same read is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ec = lastError();
      return total;
    }
    // The file ends here, which can be before file.size if it was shortened after it was opened.
    if (n == 0) return total;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

#endif

}  // namespace http
