#include "websv/proxy.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "console.hpp"
#include "http/urlpath.hpp"
#include "httpclient.hpp"
#include "launcher/platform.hpp"
#include "pathtext.hpp"
#include "settings.hpp"
#include "websv/handler.hpp"
#include "websv/sniff.hpp"

namespace websv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t prefixLength = std::string_view("/mypage-web2/").size();
// How much of a body content sniffing looks at.
constexpr std::size_t sniffedLength = 512;

std::string cachePath(std::string_view remainder) {
  return "./cache/" + std::string(remainder);
}

fs::path cacheEntry(std::string_view remainder) {
  return pathFromUtf8(cachePath(remainder));
}

// A name beside the entry that no request asks for, unique enough that
// concurrent first requests for one entry never share it.
fs::path partialName(const fs::path& entry) {
  std::random_device random;
  std::uniform_int_distribution<unsigned> digit(0, 15);
  std::string name(1, '.');
  name += utf8FromPath(entry.filename());
  name += '.';
  for (int i = 0; i < 12; ++i) name += "0123456789abcdef"[digit(random)];
  name += ".part";
  return entry.parent_path() / pathFromUtf8(name);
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
  Error localError;  // storing the answer failed here, not at the mirror
  int fd = -1;
};

Error receiveHead(Transfer& t, const httpclient::Head& head) {
  t.status = head.status;
  if (t.status < 200 || t.status > 299) return std::string("not stored");
  std::error_code ec;
  platform::makeDirectories(t.entry.parent_path(), 0777, ec);
  if (ec) {
    t.localError = "mkdir " + utf8FromPath(t.entry.parent_path()) + ": " + ec.message();
    return t.localError;
  }
  t.fd = platform::openTruncate(t.partial, 0666, true, ec);
  if (t.fd < 0) t.localError = "open " + utf8FromPath(t.partial) + ": " + ec.message();
  return t.localError;
}

Error receiveBody(Transfer& t, std::string_view bytes) {
  std::error_code ec;
  platform::writeAll(t.fd, bytes, ec);
  if (ec) t.localError = "write " + utf8FromPath(t.partial) + ": " + ec.message();
  return t.localError;
}

// Closes the temporary file and renames it into place; what failed, if anything.
Error keep(Transfer& t) {
  std::error_code ec;
  platform::closeFile(t.fd, ec);
  t.fd = -1;
  if (ec) return "close " + utf8FromPath(t.partial) + ": " + ec.message();
  fs::rename(t.partial, t.entry, ec);
  if (ec) return "rename " + utf8FromPath(t.partial) + ": " + ec.message();
  return std::nullopt;
}

// Leaves no temporary file behind.
void discard(Transfer& t) {
  std::error_code ignored;
  if (t.fd >= 0) platform::closeFile(t.fd, ignored);
  t.fd = -1;
  fs::remove(t.partial, ignored);
}

}  // namespace

bool leavesCache(std::string_view remainder) {
  if (remainder.find('\0') != std::string_view::npos) return true;
  std::size_t start = 0;
  while (start <= remainder.size()) {
    std::size_t end = remainder.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = remainder.size();
    const std::string_view segment = remainder.substr(start, end - start);
    if (segment == "..") return true;
#ifdef _WIN32
    if (namesWindowsDevice(segment)) return true;
#endif
    start = end + 1;
  }
  return false;
}

std::optional<std::string> mirrorAddress(std::string_view remainder) {
  // A "%" must start a valid escape, which goes to the wire as it is; "?" and
  // "#" keep their meaning in the address.
  if (!http::percentDecode(remainder)) return std::nullopt;
  return std::string(settings::resourceBaseUrl) +
         http::percentEncode(remainder, "-._~!$&'()*+,;=:@/?#%");
}

void downloadFile(std::string_view remainder) {
  const fs::path entry = cacheEntry(remainder);
  std::error_code ec;
  if (fs::exists(entry, ec)) return;
  std::optional<std::string> address = mirrorAddress(remainder);
  if (!address) return;

  Transfer transfer{
      .entry = entry, .partial = partialName(entry), .status = 0, .localError = {}, .fd = -1};
  httpclient::Receiver receiver{
      .head = [&](const httpclient::Head& head) { return receiveHead(transfer, head); },
      .body = [&](std::string_view bytes) { return receiveBody(transfer, bytes); }};
  Error error = httpclient::get(*address, receiver);

  const long status = transfer.status;
  if (status == 404) return;
  if (status != 0 && (status < 200 || status > 299)) {
    throw Aborted(502, "mirror answered " + std::to_string(status) + " for " + *address);
  }
  if (transfer.localError) {
    discard(transfer);
    throw Aborted(500, *transfer.localError);
  }
  if (error || transfer.fd < 0) {
    discard(transfer);
    throw Aborted(502,
                  "mirror transfer failed for " + *address + ": " + error.value_or("no answer"));
  }
  if (Error kept = keep(transfer)) {
    discard(transfer);
    throw Aborted(500, *kept);
  }
}

bool cacheMissing(const Request& r) {
  std::string_view remainder = std::string_view(r.path).substr(prefixLength);
  std::error_code ec;
  return !leavesCache(remainder) && !fs::exists(cacheEntry(remainder), ec);
}

void cacheRow(Reply& w, const Request& r, const std::string&) {
  std::string_view remainder = std::string_view(r.path).substr(prefixLength);
  if (leavesCache(remainder)) return cacheMiss(w, r, remainder);
  downloadFile(remainder);  // throws Aborted for failures that are no miss

  // One open decides: no such entry is a miss, any other failure an error.
  const std::string path = cachePath(remainder);
  std::error_code ec;
  std::shared_ptr<const http::FileBody> file = http::openFileBody(path, ec);
  if (!file && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) {
    return cacheMiss(w, r, remainder);
  }
  w = Reply{};
  std::string start;
  if (file && file->size > 0) {
    w.contentType = labelFor(remainder);
    if (w.contentType.empty()) {
      start.resize(std::min<std::uint64_t>(file->size, sniffedLength));
      start.resize(http::readFileBody(*file, 0, start.data(), start.size(), ec));
      w.contentType = sniffContentType(start);
    }
  }
  if (!file || ec) {
    console::err("read " + console::printable(path) + ": " + ec.message() + "\n");
    w = Reply{};
    w.status = 500;
    return;
  }
  w.file = std::move(file);
}

}  // namespace websv
