#include "launcher/platform.hpp"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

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

}  // namespace
