#include "websv/proxy.hpp"

#include <filesystem>
#include <random>
#include <system_error>

#include "console.hpp"
#include "fileio.hpp"
#include "httpclient.hpp"
#include "launcher/platform.hpp"
#include "settings.hpp"
#include "websv/handler.hpp"

namespace websv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t prefixLength = std::string_view("/mypage-web2/").size();

std::string cachePath(std::string_view remainder) {
  return "./cache/" + std::string(remainder);
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isUrlCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-._~!$&'()*+,;=:@/?#").find(c) != std::string_view::npos;
}

// A name beside the entry that no request asks for, unique enough that
// concurrent first requests for one entry never share it.
fs::path partialName(const fs::path& entry) {
  std::random_device random;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string name(1, '.');
  name += entry.filename().string();
  name += '.';
  for (int i = 0; i < 12; ++i) name += "0123456789abcdef"[digit(random)];
  name += ".part";
  return entry.parent_path() / name;
}

// Browsers refuse style sheets and SVG images under a sniffed type.
std::string labelFor(std::string_view remainder) {
  if (remainder.ends_with(".css")) return "text/css; charset=utf-8";
  if (remainder.ends_with(".svg")) return "image/svg+xml";
  return "";
}

}  // namespace

bool leavesCache(std::string_view remainder) {
  if (remainder.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= remainder.size()) {
    std::size_t end = remainder.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = remainder.size();
    if (remainder.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::optional<std::string> mirrorAddress(std::string_view remainder) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string address(settings::resourceBaseUrl);
  for (std::size_t i = 0; i < remainder.size(); ++i) {
    char c = remainder[i];
    if (c == '%') {
      if (i + 2 >= remainder.size() || !isHex(remainder[i + 1]) || !isHex(remainder[i + 2])) {
        return std::nullopt;
      }
      address += c;
    } else if (isUrlCharacter(c)) {
      address += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      address += '%';
      address += hex[byte >> 4];
      address += hex[byte & 15];
    }
  }
  return address;
}

Error downloadFile(std::string_view remainder) {
  const fs::path entry = cachePath(remainder);
  std::error_code ec;
  if (fs::exists(entry, ec)) return std::nullopt;
  std::optional<std::string> address = mirrorAddress(remainder);
  if (!address)
    return "invalid escape in " + std::string(settings::resourceBaseUrl) + std::string(remainder);

  const fs::path partial = partialName(entry);
  long status = 0;
  Error directoryError;
  int fd = -1;
  httpclient::Receiver receiver{.head = [&](const httpclient::Head& head) -> Error {
                                  std::error_code ec;
                                  status = head.status;
                                  if (status < 200 || status > 299)
                                    return std::string("not stored");
                                  platform::makeDirectories(entry.parent_path(), 0777, ec);
                                  if (ec) {
                                    directoryError = "mkdir " + entry.parent_path().string() +
                                                     ": " + ec.message();
                                    return directoryError;
                                  }
                                  fd = platform::openTruncate(partial, 0666, true, ec);
                                  if (fd < 0)
                                    return "open " + partial.string() + ": " + ec.message();
                                  return std::nullopt;
                                },
                                .body = [&](std::string_view bytes) -> Error {
                                  std::error_code ec;
                                  platform::writeAll(fd, bytes, ec);
                                  if (ec) return "write " + partial.string() + ": " + ec.message();
                                  return std::nullopt;
                                }};
  Error error = httpclient::get(*address, receiver);

  if (status == 404) return std::nullopt;
  if (status != 0 && (status < 200 || status > 299)) {
    throw Aborted(502, "mirror answered " + std::to_string(status) + " for " + *address);
  }
  if (directoryError) throw Aborted(500, *directoryError);
  if (fd < 0) return error;
  std::error_code closeError;
  platform::closeFile(fd, closeError);
  if (!error && closeError) error = "close " + partial.string() + ": " + closeError.message();
  if (!error) {
    fs::rename(partial, entry, ec);
    if (ec) error = "rename " + partial.string() + ": " + ec.message();
  }
  if (error) fs::remove(partial, closeError);
  return error;
}

void cacheRow(Reply& w, const Request& r, const std::string&) {
  std::string_view remainder = std::string_view(r.path).substr(prefixLength);
  if (leavesCache(remainder)) return cacheMiss(w, r, remainder);
  downloadFile(remainder);

  const std::string path = cachePath(remainder);
  std::error_code ec;
  if (!fs::exists(path, ec)) return cacheMiss(w, r, remainder);
  std::optional<std::string> content = readWholeFile(path, ec);
  if (!content) {
    console::err("read " + path + ": " + ec.message() + "\n");
    w = Reply{};
    w.status = 500;
    return;
  }
  w = Reply{};
  w.body = std::move(*content);
  if (!w.body.empty()) w.contentType = labelFor(remainder);
}

}  // namespace websv
