// Reply bodies sent from a file: read a piece at a time as the reply is
// written, never held whole in memory.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

namespace http {

// An open regular file, read at any offset by any number of readers at once
// (the replies of concurrent requests share one); closed with its last owner.
struct FileBody {
  FileBody(std::string path, int fd, std::uint64_t size)
      : path(std::move(path)), fd(fd), size(size) {}
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();

  std::string path;  // as it was opened, for messages
  int fd;
  std::uint64_t size;  // when it was opened: what a reply sends
};

// Opens the regular file at path (UTF-8) for a reply body; nullptr with ec set
// when it cannot (a directory: EISDIR, anything else that is no regular file:
// EINVAL).
std::shared_ptr<const FileBody> openFileBody(const std::string& path, std::error_code& ec);

// Reads up to size bytes of the file from offset into `into`; fewer only where
// the file ends. ec set when reading fails.
std::size_t readFileBody(const FileBody& file, std::uint64_t offset, char* into, std::size_t size,
                         std::error_code& ec);

}  // namespace http
