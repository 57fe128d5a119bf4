// The resource cache: entries served from cache/, fetched and stored on first use.
#include "websv/proxy.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "fetch/httpclient.hpp"
#include "http/urlpath.hpp"
#include "settings.hpp"
#include "websv/cachetemp.hpp"
#include "websv/handler.hpp"
#include "websv/sniff.hpp"

namespace websv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t prefixLength = std::string_view("/mypage-web2/").size();
// How much of a body content sniffing looks at.
constexpr std::size_t sniffedLength = 512;

std::string_view remainderOf(const Request& r) {
  return std::string_view(r.path).substr(prefixLength);
}

std::string cachePath(std::string_view remainder) {
  return "./cache/" + std::string(remainder);
}

fs::path cacheEntry(std::string_view remainder) {
  return pathFromUtf8(cachePath(remainder));
}

// Browsers refuse style sheets and SVG images under a sniffed type.
std::string_view labelFor(std::string_view remainder) {
  if (remainder.ends_with(".css")) return "text/css; charset=utf-8";
  if (remainder.ends_with(".svg")) return "image/svg+xml";
  return "";
}

// One fetch of a cache entry: only a 2xx answer opens a file, under a
// temporary name, once the directories of the entry are there.
struct Transfer {
  fs::path entry;
  std::string address;
  fs::path partial;
  long status = 0;
  Error localError;  // storing the answer failed here, not at the mirror
  Error unstored;    // why the answer stays in the temporary file instead of stored
  int fd = -1;
};

Error receiveHead(Transfer& t, const httpclient::Head& head) {
  t.status = head.status;
  if (t.status < 200 || t.status > 299) return std::string("not stored");
  const fs::path dir = t.entry.parent_path();
  std::error_code ec;
  platform::makeDirectories(dir, 0777, ec);
  if (ec == std::errc::not_a_directory || ec == std::errc::file_exists) {
    // A file stands where a directory must go (a page the mirror gave for a
    // directory's name): the answer can be served from its temporary file,
    // not kept.
    t.unstored = "mkdir " + utf8FromPath(dir) + ": " + ec.message();
  } else if (ec) {
    t.localError = "mkdir " + utf8FromPath(dir) + ": " + ec.message();
    return t.localError;
  }
  t.partial = partialName(t.localError);
  if (t.localError) return t.localError;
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

// Writes the temporary file through, closes it and renames it into place,
// then makes the new name durable; what failed, if anything.
Error keep(Transfer& t) {
  std::error_code ec;
  platform::flushFile(t.fd, ec);
  if (ec) return "flush " + utf8FromPath(t.partial) + ": " + ec.message();
  platform::closeFile(std::exchange(t.fd, -1), ec);
  if (ec) return "close " + utf8FromPath(t.partial) + ": " + ec.message();
  platform::renameFile(t.partial, t.entry, ec);
  if (ec) {
    return "rename " + utf8FromPath(t.partial) + " to " + utf8FromPath(t.entry) + ": " +
           ec.message();
  }
  // The entry's bytes are on the device before its name: a name lost to a
  // power cut only means another fetch, so the entry is served all the same.
  platform::flushDirectory(t.entry.parent_path());
  return std::nullopt;
}

// Whether anything is at entry; a failed look counts as nothing.
bool present(const fs::path& entry) {
  std::error_code ec;
  const fs::file_type type = platform::fileType(entry, ec);
  return type != fs::file_type::not_found && type != fs::file_type::none;
}

// Leaves no temporary file behind, or says which one it left.
void discard(Transfer& t) {
  std::error_code ec;
  if (t.fd >= 0) platform::closeFile(std::exchange(t.fd, -1), ec);
  if (t.partial.empty()) return;
  ec.clear();
  platform::removeFile(t.partial, ec);
  if (ec) {
    console::err("remove " + console::printable(utf8FromPath(t.partial)) + ": " + ec.message() +
                 "\n");
  }
}

Fetched fetched(int status, std::string cause = {}) {
  Fetched f;
  f.status = status;
  f.cause = std::move(cause);
  return f;
}

// Closes the temporary file of an answer that cannot be stored and opens it
// for the replies. It is removed when the last of them lets it go, not while
// it is open: Windows removes no file that is open.
Fetched unstoredAnswer(Transfer& t) {
  const std::string path = utf8FromPath(t.partial);
  std::error_code ec;
  platform::closeFile(std::exchange(t.fd, -1), ec);
  if (ec) {
    discard(t);
    return fetched(500, "close " + path + ": " + ec.message());
  }
  std::shared_ptr<const http::FileBody> opened = http::openFileBody(path, ec);
  if (!opened) {
    discard(t);
    return fetched(500, "open " + path + ": " + ec.message());
  }
  Fetched f = fetched(200, *t.unstored);
  const http::FileBody* body = opened.get();
  f.file = std::shared_ptr<const http::FileBody>(
      body, [opened = std::move(opened), partial = t.partial](const http::FileBody*) mutable {
        opened.reset();
        std::error_code removed;
        platform::removeFile(partial, removed);
        if (removed) {
          console::err("remove " + console::printable(utf8FromPath(partial)) + ": " +
                       removed.message() + "\n");
        }
      });
  return f;
}

// What a finished transfer comes to; a failed one leaves nothing behind.
Fetched finish(Transfer& t, const Error& error) {
  if (t.status == 404) return fetched(404);
  if (t.status != 0 && (t.status < 200 || t.status > 299)) {
    return fetched(502, "mirror answered " + std::to_string(t.status) + " for " + t.address);
  }
  if (t.localError) {
    discard(t);
    return fetched(500, *t.localError);
  }
  if (error || t.fd < 0) {
    discard(t);
    return fetched(502,
                   "mirror transfer failed for " + t.address + ": " + error.value_or("no answer"));
  }
  if (t.unstored) return unstoredAnswer(t);
  if (Error kept = keep(t)) {
    discard(t);
    return fetched(500, *kept);
  }
  return fetched(0);
}

// Answers 500, with one error-log line, for a body that cannot be read.
void readFailed(Reply& w, const std::string& path, const std::error_code& ec) {
  console::err("read " + console::printable(path) + ": " + ec.message() + "\n");
  w = Reply{};
  w.status = 500;
}

// Answers with the body of file, labelled by the entry's name or else by its
// first bytes.
void answerFrom(Reply& w, std::string_view remainder, std::shared_ptr<const http::FileBody> file) {
  w = Reply{};
  if (file->size > 0) {
    w.contentType = labelFor(remainder);
    if (w.contentType.empty()) {
      std::string start(std::min<std::uint64_t>(file->size, sniffedLength), '\0');
      std::error_code ec;
      start.resize(http::readFileBody(*file, 0, start.data(), start.size(), ec));
      if (ec) return readFailed(w, file->path, ec);
      w.contentType = sniffContentType(start);
    }
  }
  w.file = std::move(file);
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
    // Opened as an extended path, a name ending in a dot or a space is taken
    // as it stands and makes a file that other programs cannot open.
    if (namesWindowsDevice(segment) || segment.ends_with('.') || segment.ends_with(' ')) {
      return true;
    }
#endif
    start = end + 1;
  }
  return false;
}

namespace {

#if defined(_WIN32) || defined(__APPLE__)
constexpr bool namesIgnoreCase = true;
#else
constexpr bool namesIgnoreCase = false;
#endif

#ifdef _WIN32
constexpr std::string_view separators = "/\\";
#else
constexpr std::string_view separators = "/";
#endif

bool sameName(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return namesIgnoreCase ? lower(x) == lower(y) : x == y;
         });
}

// The first name that cache/<remainder> leads into, past empty and "." ones.
std::string_view firstName(std::string_view remainder) {
  while (!remainder.empty()) {
    const std::size_t end = std::min(remainder.find_first_of(separators), remainder.size());
    const std::string_view name = remainder.substr(0, end);
    if (!name.empty() && name != ".") return name;
    remainder.remove_prefix(std::min(end + 1, remainder.size()));
  }
  return {};
}

}  // namespace

bool inWorkingPlace(std::string_view remainder) {
  const std::string_view name = firstName(remainder);
  // cache/.partial holds the places of running programs' transfers
  // (cachetemp); the ranking database is unpacked in cache/jsondb.partial, or
  // jsondb.partial.N beside leftovers (unzipdb).
  constexpr std::string_view database = "jsondb.partial";
  return sameName(name, ".partial") || sameName(name, database) ||
         (name.size() > database.size() && name[database.size()] == '.' &&
          sameName(name.substr(0, database.size()), database));
}

std::optional<std::string> mirrorAddress(std::string_view remainder) {
  // A "%" must start a valid escape, which goes to the wire as it is; "?" and
  // "#" keep their meaning in the address.
  if (!http::percentDecode(remainder)) return std::nullopt;
  return std::string(settings::resourceBaseUrl) +
         http::percentEncode(remainder, "-._~!$&'()*+,;=:@/?#%");
}

void fetchEntry(const Request& r, std::function<void(const Fetched&)> done) {
  const std::string_view remainder = remainderOf(r);
  std::optional<std::string> address = mirrorAddress(remainder);
  if (leavesCache(remainder) || inWorkingPlace(remainder) || !address ||
      present(cacheEntry(remainder))) {
    return done(Fetched{});
  }
  auto transfer = std::make_shared<Transfer>();
  transfer->entry = cacheEntry(remainder);
  transfer->address = *address;
  httpclient::start(
      *address,
      {.head = [transfer](const httpclient::Head& head) { return receiveHead(*transfer, head); },
       .body = [transfer](std::string_view bytes) { return receiveBody(*transfer, bytes); }},
      [transfer, done = std::move(done)](const Error& error) { done(finish(*transfer, error)); });
}

bool cacheMissing(const Request& r) {
  std::string_view remainder = remainderOf(r);
  return !leavesCache(remainder) && !inWorkingPlace(remainder) && !present(cacheEntry(remainder));
}

void cacheRow(Reply& w, const Request& r, const std::string&) {
  std::string_view remainder = remainderOf(r);
  if (leavesCache(remainder) || inWorkingPlace(remainder)) return cacheMiss(w, r, remainder);

  // One open decides: no such entry is a miss, any other failure an error.
  const std::string path = cachePath(remainder);
  std::error_code ec;
  std::shared_ptr<const http::FileBody> file = http::openFileBody(path, ec);
  if (!file && (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)) {
    return cacheMiss(w, r, remainder);
  }
  if (!file) return readFailed(w, path, ec);
  answerFrom(w, remainder, std::move(file));
}

void cacheRowAfterFetch(Reply& w, const Request& r, const Fetched& fetched) {
  if (fetched.status == 500 || fetched.status == 502) throw Aborted(fetched.status, fetched.cause);
  if (fetched.status != 200) return cacheRow(w, r, r.body);
  const std::string_view remainder = remainderOf(r);
  console::err(console::printable("cannot store " + cachePath(remainder) + " (" + fetched.cause +
                                  "); answered from the mirror without storing it") +
               "\n");
  answerFrom(w, remainder, fetched.file);
}

}  // namespace websv
