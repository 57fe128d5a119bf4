// The platform layer on POSIX systems.
#ifndef _WIN32
#include "base/platform.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/console.hpp"
#include "base/pathtext.hpp"

namespace platform {
namespace {
std::error_code lastError() {
  return {errno, std::generic_category()};
}
}  // namespace

void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
#ifdef __APPLE__
  // macOS refuses a soft limit above OPEN_MAX even when the hard one is higher.
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, OPEN_MAX);
#endif
  setrlimit(RLIMIT_NOFILE, &limit);
}

void keepReplyMemory() {
#ifdef __GLIBC__
  // By default a block of 128 KiB or more is mapped afresh and unmapped when
  // freed, and free memory at the top of a heap is returned to the system:
  // a 512 KiB resource then costs a map, a page fault per page and the
  // kernel's zeroing on every request. Blocks under 4 MiB now come from the
  // heaps, and each heap keeps up to 8 MiB free.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 8 << 20);
#endif
}

void closeOnExec(std::intptr_t handle) {
  // FD_CLOEXEC is the only descriptor flag.
  ::fcntl(static_cast<int>(handle), F_SETFD, FD_CLOEXEC);
}

std::filesystem::file_type fileType(const std::filesystem::path& path, std::error_code& ec) {
  return std::filesystem::symlink_status(path, ec).type();
}

std::vector<DirectoryEntry> listDirectory(const std::filesystem::path& dir, std::error_code& ec) {
  std::vector<DirectoryEntry> entries;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    entries.push_back({it->path().filename(), it->is_directory(kind)});
  }
  return entries;
}

bool makeDirectory(const std::filesystem::path& dir, std::error_code& ec) {
  return std::filesystem::create_directory(dir, ec);
}

void makeDirectories(const std::filesystem::path& dir, unsigned mode, std::error_code& ec) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      ec = lastError();
      return;
    }
  }
  if (!std::filesystem::is_directory(dir, ec) && !ec) {
    ec = std::make_error_code(std::errc::not_a_directory);
  }
}

void makePrivateDirectory(const std::filesystem::path& dir, std::error_code& ec) {
  ec.clear();
  if (::mkdir(dir.c_str(), 0700) == 0) return;
  if (errno != EEXIST || ::chmod(dir.c_str(), 0700) != 0) ec = lastError();
}

int openTruncate(const std::filesystem::path& path, unsigned mode, bool readWrite,
                 std::error_code& ec) {
  int flags = (readWrite ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, static_cast<mode_t>(mode));
  if (fd < 0) ec = lastError();
  return fd;
}

int tryLockFile(const std::filesystem::path& path, std::error_code& ec) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    ec = lastError();
    return -1;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) ec = lastError();
    ::close(fd);
    return -1;
  }
  // Whoever held the lock before may have removed the file as it let go.
  struct stat held, named;
  if (::fstat(fd, &held) != 0 || ::stat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
      held.st_ino != named.st_ino) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void removeFile(const std::filesystem::path& path, std::error_code& ec) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
    ec = lastError();
  }
}

void writeAll(int fd, std::string_view bytes, std::error_code& ec) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      ec = lastError();
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void closeFile(int fd, std::error_code& ec) {
  if (::close(fd) != 0) ec = lastError();
}

void flushFile(int fd, std::error_code& ec) {
#ifdef __APPLE__
  // fsync leaves the data in the drive's cache on macOS.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return;
#endif
  if (::fsync(fd) != 0) ec = lastError();
}

namespace {
// What a file system that keeps no directory state to flush answers, as
// PostgreSQL and SQLite take it.
bool cannotFlushDirectories(int error) {
  return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == EBADF ||
         error == EROFS;
}
}  // namespace

void flushDirectory(const std::filesystem::path& dir) {
  int error = 0;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
  } else {
    if (::fsync(fd) != 0) error = errno;
    ::close(fd);
  }
  if (error == 0 || cannotFlushDirectories(error)) return;
  console::err("flush " + console::printable(utf8FromPath(dir)) + ": " +
               std::generic_category().message(error) + "\n");
}

bool flushFileSystem(const std::filesystem::path& path, std::error_code& ec) {
#ifdef __linux__
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ec = lastError();
    return true;
  }
  if (::syncfs(fd) != 0) ec = lastError();
  ::close(fd);
  return true;
#else
  (void)path;
  (void)ec;
  return false;
#endif
}

void renameFile(const std::filesystem::path& from, const std::filesystem::path& to,
                std::error_code& ec) {
  if (::rename(from.c_str(), to.c_str()) != 0) ec = lastError();
}

bool canFlushFileSystem() {
#ifdef __linux__
  return true;
#else
  return false;
#endif
}

std::vector<std::filesystem::path> placesOf(const std::filesystem::path& path,
                                            std::error_code& ec) {
  namespace fs = std::filesystem;
  std::vector<fs::path> places;
  fs::path next = fs::absolute(path, ec);
  // As many links as the system itself follows in one path.
  for (int hop = 0; !ec && hop < 40; ++hop) {
    const fs::path name = next.filename();
    const fs::path place = name.empty() || name == "." || name == ".."
                               ? fs::canonical(next, ec)
                               : fs::canonical(next.parent_path(), ec) / name;
    if (ec) return {};
    places.push_back(place);
    if (fs::symlink_status(place, ec).type() != fs::file_type::symlink) {
      if (ec) return {};
      return places;
    }
    const fs::path target = fs::read_symlink(place, ec);
    next = target.is_absolute() ? target : place.parent_path() / target;
  }
  if (!ec) ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return {};
}

void linkFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& ec) {
  if (::link(from.c_str(), to.c_str()) != 0) ec = lastError();
}

void copyLink(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& ec) {
  std::filesystem::copy_symlink(from, to, ec);
}

void removeTree(const std::filesystem::path& path, std::error_code& ec) {
  std::filesystem::remove_all(path, ec);
}

int lockFile(const std::filesystem::path& path, std::error_code& ec) {
  // Read-only is enough for flock; a link at path is not followed.
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    ec = lastError();
    return -1;
  }
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    ec = lastError();
    ::close(fd);
    return -1;
  }
  return fd;
}

void unlockFile(int fd) {
  ::close(fd);
}

}  // namespace platform
#endif
