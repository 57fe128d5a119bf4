#include "fileio.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

std::optional<std::string> readWholeFile(const std::string& path, std::error_code& ec,
                                         std::size_t spare) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  std::string content;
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
    // A directory opens but cannot be read (EISDIR).
    ec = {errno ? errno : EIO, std::generic_category()};
    return std::nullopt;
  }
  return content;
}
