#include "fileio.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

std::optional<std::string> readWholeFile(const std::string& path, std::error_code& ec) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    ec = {errno, std::generic_category()};
    return std::nullopt;
  }
  std::string content;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, n);
  if (std::ferror(file.get())) {
    // A directory opens but cannot be read (EISDIR).
    ec = {errno ? errno : EIO, std::generic_category()};
    return std::nullopt;
  }
  return content;
}
