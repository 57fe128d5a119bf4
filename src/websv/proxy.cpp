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
#include "websv/urlpath.hpp"

namespace websv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t prefixLength = std::string_view("/mypage-web2/").size();

std::string cachePath(std::string_view remainder) {
  return "./cache/" + std::string(remainder);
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

// One fetch of a cache entry: only a 2xx answer opens a file, under the
// temporary name, in directories made for it.
struct Transfer {
  fs::path entry;
  fs::path partial;
  long status = 0;
  Error directoryError;
  int fd = -1;
};

Error receiveHead(Transfer& t, const httpclient::Head& head) {
  t.status = head.status;
  if (t.status < 200 || t.status > 299) return std::string("not stored");
  std::error_code ec;
  platform::makeDirectories(t.entry.parent_path(), 0777, ec);
  if (ec) {
    t.directoryError = "mkdir " + t.entry.parent_path().string() + ": " + ec.message();
    return t.directoryError;
  }
  t.fd = platform::openTruncate(t.partial, 0666, true, ec);
  if (t.fd < 0) return "open " + t.partial.string() + ": " + ec.message();
  return std::nullopt;
}

Error receiveBody(Transfer& t, std::string_view bytes) {
  std::error_code ec;
  platform::writeAll(t.fd, bytes, ec);
  if (ec) return "write " + t.partial.string() + ": " + ec.message();
  return std::nullopt;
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
  // A "%" must start a valid escape, which goes to the wire as it is; "?" and
  // "#" keep their meaning in the address.
  if (!percentDecode(remainder)) return std::nullopt;
  return std::string(settings::resourceBaseUrl) + percentEncode(remainder, "-._~!$&'()*+,;=:@/?#%");
}

Error downloadFile(std::string_view remainder) {
  const fs::path entry = cachePath(remainder);
  std::error_code ec;
  if (fs::exists(entry, ec)) return std::nullopt;
  std::optional<std::string> address = mirrorAddress(remainder);
  if (!address)
    return "invalid escape in " + std::string(settings::resourceBaseUrl) + std::string(remainder);

  Transfer transfer{
      .entry = entry, .partial = partialName(entry), .status = 0, .directoryError = {}, .fd = -1};
  httpclient::Receiver receiver{
      .head = [&](const httpclient::Head& head) { return receiveHead(transfer, head); },
      .body = [&](std::string_view bytes) { return receiveBody(transfer, bytes); }};
  Error error = httpclient::get(*address, receiver);

  const long status = transfer.status;
  const int fd = transfer.fd;
  const fs::path& partial = transfer.partial;
  if (status == 404) return std::nullopt;
  if (status != 0 && (status < 200 || status > 299)) {
    throw Aborted(502, "mirror answered " + std::to_string(status) + " for " + *address);
  }
  if (transfer.directoryError) throw Aborted(500, *transfer.directoryError);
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
