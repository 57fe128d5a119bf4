#include "fileio.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

}  // namespace

// Straight system calls: a ranking page reads a file per request, and each
// call costs a microsecond or more on virtual machines.
bool readWholeFile(const std::string& path, std::string& content, std::error_code& ec,
                   std::size_t spare) {
  const Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    ec = {errno, std::generic_category()};
    return false;
  }
  struct stat status;
  if (::fstat(file.fd, &status) != 0) {
    ec = {errno, std::generic_category()};
    return false;
  }
  // A regular file is read in one call for one byte more than its size: a
  // shorter read is its end. Others are read until a read gives nothing.
  const bool regular = S_ISREG(status.st_mode);
  content.clear();
  std::size_t asked = regular ? static_cast<std::size_t>(status.st_size) + 1 : 65536;
  content.reserve(asked + spare);
  for (;;) {
    const std::size_t used = content.size();
    content.resize(used + asked);
    const ssize_t n = ::read(file.fd, content.data() + used, asked);
    if (n < 0 && errno == EINTR) {
      content.resize(used);
      continue;
    }
    if (n < 0) {
      // A directory opens but cannot be read (EISDIR).
      ec = {errno, std::generic_category()};
      return false;
    }
    content.resize(used + static_cast<std::size_t>(n));
    if (n == 0 || (regular && static_cast<std::size_t>(n) < asked)) break;
    asked = std::max<std::size_t>(asked, 65536);
  }
  if (content.capacity() - content.size() < spare) content.reserve(content.size() + spare);
  return true;
}

#else

bool readWholeFile(const std::string& path, std::string& content, std::error_code& ec,
                   std::size_t spare) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    ec = {errno, std::generic_category()};
    return false;
  }
  content.clear();
  // Sized from the file up front (only a regular file has a size), the content
  // is read in place and once.
  std::error_code sizeError;
  std::uintmax_t size = std::filesystem::file_size(path, sizeError);
  if (sizeError) size = 0;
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
    return false;
  }
  return true;
}

#endif

std::optional<std::string> readWholeFile(const std::string& path, std::error_code& ec,
                                         std::size_t spare) {
  std::string content;
  if (!readWholeFile(path, content, ec, spare)) return std::nullopt;
  return content;
}
