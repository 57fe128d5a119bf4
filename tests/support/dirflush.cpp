// A file system that refuses or fails directory flushes, for the process that
// links this in: its own fsync stands in front of the system's.
#ifndef _WIN32
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "process.hpp"

namespace {
std::atomic<int> directoryFlushError{0};
}  // namespace

void testsupport::failDirectoryFlushes(int error) {
  directoryFlushError = error;
}

extern "C" int fsync(int fd) {
  struct stat st;
  if (const int error = directoryFlushError;
      error != 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = error;
    return -1;
  }
  static const auto system = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return system(fd);
}
#endif
