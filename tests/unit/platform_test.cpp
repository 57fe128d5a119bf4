#include "base/platform.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

// Whether an exclusive lock on path can be had at once through a descriptor
// of its own, as another process would try; the lock is let go again.
bool lockableElsewhere(const fs::path& path) {
#ifdef _WIN32
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED whole{};
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                 MAXDWORD, MAXDWORD, &whole);
  CloseHandle(file);
  return locked;
#else
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return locked;
#endif
}

bool inheritable(int fd) {
#ifdef _WIN32
  DWORD flags = 0;
  GetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &flags);
  return (flags & HANDLE_FLAG_INHERIT) != 0;
#else
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0;
#endif
}

TEST(StartLock, IsExclusiveUntilReleasedAndNotInherited) {
  TempDir dir;
  const fs::path path = dir.path / "program.lock";
  std::error_code ec;
  int fd = platform::lockFile(path, ec);
  ASSERT_GE(fd, 0) << ec.message();
  EXPECT_FALSE(lockableElsewhere(path));
  EXPECT_FALSE(inheritable(fd));
  platform::unlockFile(fd);
  EXPECT_TRUE(lockableElsewhere(path));

  // A lock file left by an earlier start is taken again.
  fd = platform::lockFile(path, ec);
  ASSERT_GE(fd, 0) << ec.message();
  EXPECT_FALSE(lockableElsewhere(path));
  platform::unlockFile(fd);
}

TEST(StartLock, ADirectoryInItsPlaceIsAnError) {
  TempDir dir;
  fs::create_directory(dir.path / "program.lock");
  std::error_code ec;
  EXPECT_EQ(platform::lockFile(dir.path / "program.lock", ec), -1);
  EXPECT_TRUE(ec);
}

TEST(RemoveTree, RemovesReadOnlyFilesAndMissingPathsAreFine) {
  TempDir dir;
  const fs::path top = dir.path / "top";
  writeFile(top / "a" / "read-only.json", "x");
  writeFile(top / "plain.json", "y");
  fs::permissions(top / "a" / "read-only.json", fs::perms::owner_read);
  std::error_code ec;
  platform::removeTree(top, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(top));
  platform::removeTree(top, ec);
  EXPECT_FALSE(ec) << ec.message();
}

#ifdef __linux__
// A removal stops where another file system is mounted, a bind mount of the
// same file system too: what is mounted stays whole, the rest of the tree
// goes, and the mount point is named.
TEST(RemoveTree, LeavesWhatIsMountedInTheTree) {
  OwnMounts mounts;
  if (!mounts.failure().empty()) GTEST_SKIP() << mounts.failure();
  TempDir dir;
  const fs::path outside = dir.path / "outside";
  writeFile(outside / "kept.json", "k");
  struct Case {
    std::string what;
    std::function<bool(const fs::path&)> mount;
  } cases[] = {
      {"a tmpfs", [&](const fs::path& at) { return mounts.tmpfs(at); }},
      {"a bind mount", [&](const fs::path& at) { return mounts.bind(outside, at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path top = dir.path / "top";
    writeFile(top / "a" / "plain.json", "x");
    writeFile(top / "z.json", "y");
    ASSERT_TRUE(c.mount(top / "a" / "mnt"));
    writeFile(top / "a" / "mnt" / "deep" / "note.txt", "mine");
    std::error_code ec;
    EXPECT_EQ(platform::removeTree(top, ec), top / "a" / "mnt");
    EXPECT_EQ(ec, std::errc::device_or_resource_busy) << ec.message();
    EXPECT_EQ(readFile(top / "a" / "mnt" / "deep" / "note.txt"), "mine");
    EXPECT_FALSE(fs::exists(top / "a" / "plain.json"));
    EXPECT_FALSE(fs::exists(top / "z.json"));
    EXPECT_TRUE(platform::isMountPoint(top / "a" / "mnt", ec));
    EXPECT_FALSE(platform::isMountPoint(top / "a", ec));

    // The mount point itself is left as it is.
    EXPECT_EQ(platform::removeTree(top / "a" / "mnt", ec), top / "a" / "mnt");
    EXPECT_EQ(readFile(top / "a" / "mnt" / "deep" / "note.txt"), "mine");
    mounts.unmountBelow(top);
    EXPECT_FALSE(platform::isMountPoint(top / "a" / "mnt", ec));
    EXPECT_EQ(platform::removeTree(top, ec), fs::path());
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(fs::exists(top));
  }
  EXPECT_EQ(readFile(outside / "kept.json"), "k");
}

// A link to a mount point is a link: it counts as no mount point and goes
// itself, without what it points to.
TEST(RemoveTree, ALinkToAMountPointIsRemovedItself) {
  OwnMounts mounts;
  if (!mounts.failure().empty()) GTEST_SKIP() << mounts.failure();
  TempDir dir;
  ASSERT_TRUE(mounts.tmpfs(dir.path / "mnt"));
  writeFile(dir.path / "mnt" / "note.txt", "mine");
  fs::create_directories(dir.path / "top");
  fs::create_directory_symlink(dir.path / "mnt", dir.path / "top" / "link");
  std::error_code ec;
  EXPECT_FALSE(platform::isMountPoint(dir.path / "top" / "link", ec));
  EXPECT_EQ(platform::removeTree(dir.path / "top", ec), fs::path());
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(dir.path / "top"));
  EXPECT_EQ(readFile(dir.path / "mnt" / "note.txt"), "mine");
  mounts.unmountBelow(dir.path);
}

// What cannot be removed is skipped, not the end of the removal.
TEST(RemoveTree, GoesOnPastWhatItCannotRemove) {
  TempDir dir;
  const fs::path top = dir.path / "top";
  writeFile(top / "a" / "locked" / "f.json", "{}");
  writeFile(top / "b" / "free.json", "{}");
  writeFile(top / "z.json", "{}");
  fs::permissions(top / "a" / "locked", fs::perms(0555));
  std::error_code ec;
  EXPECT_TRUE(unprivilegedThread([&] {
    platform::removeTree(top, ec);
    return true;
  }));
  EXPECT_EQ(ec, std::errc::permission_denied) << ec.message();
  EXPECT_TRUE(fs::exists(top / "a" / "locked" / "f.json"));
  EXPECT_FALSE(fs::exists(top / "b"));
  EXPECT_FALSE(fs::exists(top / "z.json"));
  fs::permissions(top / "a" / "locked", fs::perms(0755));
}

// A file that may not be removed (EPERM) is a failure; a directory, which
// some systems refuse with EPERM as well, is still left to the caller.
TEST(RemoveFile, AFileThatMayNotBeRemovedIsAFailure) {
  TempDir dir;
  const fs::path file = dir.path / "db_ja.zip";
  writeFile(file, "zip");
  if (!setImmutable(file, true)) GTEST_SKIP() << "no immutable flag here: " << std::strerror(errno);
  std::error_code ec;
  platform::removeFile(file, ec);
  setImmutable(file, false);
  EXPECT_EQ(ec, std::errc::operation_not_permitted) << ec.message();
  EXPECT_TRUE(fs::exists(file));
  fs::create_directory(dir.path / "folder");
  ec.clear();
  platform::removeFile(dir.path / "folder", ec);
  EXPECT_FALSE(ec) << ec.message();
}

// A lock file that this user may read but not write (one that a start with
// sudo made) is locked all the same; one that cannot be opened at all is an
// error, not a held lock.
TEST(TryLockFile, LocksAFileThatItMayOnlyRead) {
  TempDir dir;
  writeFile(dir.path / "read-only" / "lock", "");
  writeFile(dir.path / "closed" / "lock", "");
  fs::permissions(dir.path / "read-only" / "lock", fs::perms(0444));
  fs::permissions(dir.path / "read-only", fs::perms(0555));
  fs::permissions(dir.path / "closed" / "lock", fs::perms(0));
  EXPECT_TRUE(unprivilegedThread([&] {
    std::error_code ec;
    const int fd = platform::tryLockFile(dir.path / "read-only" / "lock", ec);
    EXPECT_GE(fd, 0) << ec.message();
    EXPECT_FALSE(lockableElsewhere(dir.path / "read-only" / "lock"));
    if (fd >= 0) platform::unlockFile(fd);
    EXPECT_TRUE(lockableElsewhere(dir.path / "read-only" / "lock"));
    ec.clear();
    EXPECT_LT(platform::tryLockFile(dir.path / "closed" / "lock", ec), 0);
    EXPECT_EQ(ec, std::errc::permission_denied) << ec.message();
    return fd >= 0;
  }));
  fs::permissions(dir.path / "read-only", fs::perms(0755));
}
#endif

// A lock from tryLockFile is let go by unlockFile at once, for another
// descriptor (another process) to take.
TEST(TryLockFile, IsFreeForOthersOnceUnlocked) {
  TempDir dir;
  const fs::path path = dir.path / "lock";
  for (int round = 0; round < 3; ++round) {
    std::error_code ec;
    const int fd = platform::tryLockFile(path, ec);
    ASSERT_GE(fd, 0) << ec.message();
    EXPECT_FALSE(lockableElsewhere(path));
    platform::unlockFile(fd);
    EXPECT_TRUE(lockableElsewhere(path));
  }
}

// A tree whose paths pass the 260 characters of a plain Windows path is made,
// written, looked at, listed, renamed within and removed like any other.
TEST(FileOperations, WorkBeyondThePlainPathLength) {
  TempDir dir;
  const fs::path top = dir.path / "top";
  fs::path deep = top;
  for (int i = 0; i < 4; ++i) deep /= std::string(80, static_cast<char>('a' + i));
  std::error_code ec;
  platform::makeDirectories(deep / "sub", 0777, ec);
  ASSERT_FALSE(ec) << ec.message();
  ASSERT_GT(deep.native().size(), 260u);
  const int fd = platform::openTruncate(deep / "file.json", 0444, false, ec);
  ASSERT_GE(fd, 0) << ec.message();
  platform::writeAll(fd, "{}", ec);
  platform::closeFile(fd, ec);
  EXPECT_FALSE(ec) << ec.message();

  EXPECT_EQ(platform::fileType(deep / "file.json", ec), fs::file_type::regular);
  EXPECT_EQ(platform::fileType(deep / "sub", ec), fs::file_type::directory);
  EXPECT_EQ(platform::fileType(deep / "none", ec), fs::file_type::not_found);
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(platform::fileType(deep / "none" / "x", ec), fs::file_type::not_found);
  std::vector<platform::DirectoryEntry> entries = platform::listDirectory(deep, ec);
  EXPECT_FALSE(ec) << ec.message();
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "file.json");
  EXPECT_FALSE(entries[0].directory);
  EXPECT_EQ(entries[1].name, "sub");
  EXPECT_TRUE(entries[1].directory);

  platform::renameFile(deep / "file.json", deep / "sub" / "moved.json", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(platform::fileType(deep / "sub" / "moved.json", ec), fs::file_type::regular);
  // A file where a directory is asked for.
  platform::makeDirectories(deep / "sub" / "moved.json", 0777, ec);
  EXPECT_EQ(ec, std::errc::not_a_directory);

  platform::removeTree(top, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(platform::fileType(top, ec), fs::file_type::not_found);
}

#ifndef _WIN32
// A directory flush the file system does not do is skipped without a word;
// any other failure is one line naming the directory and the cause.
TEST(FlushDirectory, SkipsWhatTheFileSystemDoesNotDoAndSaysWhatFailed) {
  TempDir dir;
  struct Case {
    int error;  // injected; 0 for none
    fs::path dir;
    std::string line;  // on standard error
  } cases[] = {
      {0, dir.path, ""},
      {EINVAL, dir.path, ""},
      {ENOTSUP, dir.path, ""},
      {EBADF, dir.path, ""},
      {EROFS, dir.path, ""},
      {EIO, dir.path, "flush " + dir.path.string() + ": Input/output error\n"},
      {ENOSPC, dir.path, "flush " + dir.path.string() + ": No space left on device\n"},
      {0, dir.path / "gone",
       "flush " + (dir.path / "gone").string() + ": No such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    failDirectoryFlushes(c.error);
    const std::string errors =
        captureErrors([&] { platform::flushDirectory(c.dir); }, console::flush);
    failDirectoryFlushes(0);
    EXPECT_EQ(errors, c.line);
  }
}
#endif

// A file's places: each link on the way to it, a folder's too, in the order
// the system meets them, then the file itself, every one with the folders
// before it resolved.
TEST(PlacesOf, FollowsLinksToTheRealFile) {
#ifdef _WIN32
  GTEST_SKIP() << "the real path alone on Windows";
#else
  TempDir dir;
  const fs::path root = fs::canonical(dir.path);
  writeFile(root / "real" / "a.zip", "zip");
  fs::create_symlink("real", root / "folder");
  fs::create_symlink("folder/a.zip", root / "first");
  fs::create_symlink(root / "first", root / "second");
  fs::create_symlink("loop", root / "loop");
  std::error_code ec;
  EXPECT_EQ(platform::placesOf(root / "second", ec),
            (std::vector<fs::path>{root / "second", root / "first", root / "folder",
                                   root / "real" / "a.zip"}));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(platform::placesOf(root / "folder" / "." / "a.zip", ec),
            (std::vector<fs::path>{root / "folder", root / "real" / "a.zip"}));
  // ".." after a link leaves what the link leads to, as the system does.
  fs::create_directories(root / "real" / "deep");
  fs::create_symlink("real/deep", root / "down");
  EXPECT_EQ(platform::placesOf(root / "down" / ".." / "a.zip", ec),
            (std::vector<fs::path>{root / "down", root / "real" / "a.zip"}));
  EXPECT_TRUE(platform::placesOf(root / "loop", ec).empty());
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
  EXPECT_TRUE(platform::placesOf(root / "none" / "a.zip", ec).empty());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
#endif
}

}  // namespace
