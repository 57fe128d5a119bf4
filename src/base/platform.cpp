// The platform layer on POSIX systems.
#ifndef _WIN32
#include "base/platform.hpp"

#include <dirent.h>
#ifdef __linux__
#include <sched.h>
#endif
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>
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

unsigned processorsGiven() {
#ifdef __linux__
  // The fixed set holds 1024 processors; on a machine with more the call
  // fails and the core count stands.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

void nameThisThread(const char* name) {
#ifdef __linux__
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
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

int openNew(const std::filesystem::path& path, unsigned mode, std::error_code& ec) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                  static_cast<mode_t>(mode));
  if (fd < 0) ec = lastError();
  return fd;
}

int tryLockFile(const std::filesystem::path& path, std::error_code& ec) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  // flock needs no write access: a lock file of another user's (a start with
  // sudo) still tells whether its program runs.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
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
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
  const int error = errno;
  // Linux refuses a directory with EISDIR, other systems with EPERM, which
  // also refuses a file that may not be removed.
  struct stat st;
  if ((error == EISDIR || error == EPERM) && ::lstat(path.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    return;
  }
  ec = {error, std::generic_category()};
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
  const fs::path start = fs::absolute(path, ec);
  if (ec) return {};
  // The names still to walk, the next one last.
  std::vector<fs::path> ahead;
  const auto walk = [&ahead](const fs::path& names) {
    const std::size_t at = ahead.size();
    for (const fs::path& name : names) ahead.push_back(name);
    std::reverse(ahead.begin() + static_cast<std::ptrdiff_t>(at), ahead.end());
  };
  walk(start.relative_path());
  fs::path reached = start.root_path();
  std::vector<fs::path> places;
  // As many links as the system itself follows in one path.
  int hops = 0;
  while (!ahead.empty()) {
    const fs::path name = std::move(ahead.back());
    ahead.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      reached = reached.parent_path();
      continue;
    }
    fs::path next = reached / name;
    const fs::file_type type = fs::symlink_status(next, ec).type();
    if (ec) return {};
    if (type != fs::file_type::symlink) {
      reached = std::move(next);
      continue;
    }
    if (++hops > 40) {
      ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      return {};
    }
    const fs::path target = fs::read_symlink(next, ec);
    if (ec) return {};
    places.push_back(std::move(next));
    if (target.is_absolute()) reached = target.root_path();
    walk(target.relative_path());
  }
  places.push_back(reached);
  return places;
}

bool namesIgnoreCase() {
#ifdef __APPLE__
  return true;
#else
  return false;
#endif
}

void linkFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& ec) {
  if (::link(from.c_str(), to.c_str()) != 0) ec = lastError();
}

void copyLink(const std::filesystem::path& from, const std::filesystem::path& to,
              std::error_code& ec) {
  std::filesystem::copy_symlink(from, to, ec);
}

namespace {

// What is at a name in a directory, a link itself.
struct Found {
  bool present = false;
  bool directory = false;
  bool mountRoot = false;  // the system marks it as the root of a mount
  bool marked = false;     // the system tells mount roots (else devices are compared)
  dev_t device = 0;
};

Found lookAt(int dirfd, const char* name, std::error_code& ec) {
  Found found;
#if defined(__linux__) && defined(STATX_ATTR_MOUNT_ROOT)
  // statx tells a mount root itself, also one of the same file system (a
  // bind mount), which a device number cannot show.
  struct statx sx;
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) == 0) {
    found.present = true;
    found.directory = S_ISDIR(sx.stx_mode);
    found.marked = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    found.mountRoot = found.marked && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    found.device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    return found;
  }
  if (errno != ENOSYS) {
    if (errno != ENOENT) ec = lastError();
    return found;
  }
#endif
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) ec = lastError();
    return found;
  }
  found.present = true;
  found.directory = S_ISDIR(st.st_mode);
  found.device = st.st_dev;
  return found;
}

bool mountedAt(const Found& found, dev_t parentDevice) {
  return found.marked ? found.mountRoot : found.device != parentDevice;
}

// The device of the directory that holds path.
dev_t parentDevice(const std::filesystem::path& path, std::error_code& ec) {
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  struct stat st;
  if (::stat(parent.c_str(), &st) != 0) {
    ec = lastError();
    return 0;
  }
  return st.st_dev;
}

void keepFirst(std::error_code& ec, std::error_code next) {
  if (!ec) ec = next;
}

// Removes name in the directory dirfd (on parent) and everything below it,
// shown being its path for the mount point it may leave.
void removeAt(int dirfd, const char* name, dev_t parent, const std::filesystem::path& shown,
              std::filesystem::path& mounted, std::error_code& ec) {
  std::error_code look;
  const Found found = lookAt(dirfd, name, look);
  if (look || !found.present) return keepFirst(ec, look);
  if (mountedAt(found, parent)) {
    if (mounted.empty()) mounted = shown;
    return keepFirst(ec, std::make_error_code(std::errc::device_or_resource_busy));
  }
  if (!found.directory) {
    if (::unlinkat(dirfd, name, 0) != 0 && errno != ENOENT) keepFirst(ec, lastError());
    return;
  }
  const int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    keepFirst(ec, lastError());
    if (fd >= 0) ::close(fd);
  } else {
    // Read whole before anything goes: a directory's listing is not
    // required to stay in step with removals while it is read.
    std::vector<std::string> names;
    for (const dirent* entry = ::readdir(dir); entry; entry = ::readdir(dir)) {
      const std::string_view child = entry->d_name;
      if (child != "." && child != "..") names.emplace_back(child);
    }
    for (const std::string& child : names) {
      removeAt(::dirfd(dir), child.c_str(), found.device, shown / child, mounted, ec);
    }
    ::closedir(dir);
  }
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) keepFirst(ec, lastError());
}

}  // namespace

bool isMountPoint(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  const dev_t parent = parentDevice(path, ec);
  if (ec) return false;
  const Found found = lookAt(AT_FDCWD, path.c_str(), ec);
  return found.present && mountedAt(found, parent);
}

std::filesystem::path removeTree(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  std::filesystem::path mounted;
  const dev_t parent = parentDevice(path, ec);
  // A parent that is not there holds nothing to remove.
  if (ec == std::errc::no_such_file_or_directory) {
    ec.clear();
    return mounted;
  }
  if (!ec) removeAt(AT_FDCWD, path.c_str(), parent, path, mounted, ec);
  return mounted;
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
