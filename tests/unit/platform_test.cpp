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
