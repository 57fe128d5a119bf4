// Request targets: percent-decoding, path cleaning, the redirect to the clean
// form, the cache's path guard and the mirror address, and query reading.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "http/urlpath.hpp"
#include "settings.hpp"
#include "websv/proxy.hpp"

namespace {

using fuzz::require;
namespace fs = std::filesystem;

// A copy in an allocation of exactly its size, so that a read past its end
// is reported.
class Exact {
 public:
  explicit Exact(std::string_view text)
      : bytes_(std::make_unique<char[]>(text.size())), size_(text.size()) {
    // Skipped when empty because memcpy must not be given a null pointer even for zero bytes, and
    // a default string_view, as the query can be below, has one.
    if (size_ != 0) std::memcpy(bytes_.get(), text.data(), size_);
  }
  // Borrows the allocation, so the view is valid only while this object lives.
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether every "%" starts an escape of two hex digits.
bool wellEscaped(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both digits must lie inside the text: for "%4" at i = 0, 2 >= 2 refuses it, while "%41" has
    // size 3 and goes on.
    if (i + 2 >= text.size()) return false;
    if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
    // Together with the loop's own step this passes the whole escape, so in "%2541" the "41" is
    // plain text.
    i += 2;
  }
  return true;
}

// Gives at least one piece, and keeps empty ones: "" gives one empty piece, "a&&b" gives "a", ""
// and "b". The pieces point into text.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // Without a further separator the count is huge, and substr clamps it to the rest of the text.
    parts.push_back(text.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool inUrl(char c, std::string_view keep) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         keep.find(c) != std::string_view::npos;
}

void checkClean(std::string_view path) {
  const std::string clean = http::cleanPath(path);
  require(http::cleanPath(clean) == clean, "the clean form is its own clean form", clean);
  require(clean.starts_with('/'), "the clean form starts at the root", clean);
  // The leading slash is checked first, since substr(1) throws on an empty string. Only one empty
  // segment is dropped below, so a clean form of "//" would still fail in the loop.
  std::vector<std::string_view> segments = split(std::string_view(clean).substr(1), '/');
  // The root alone, or a trailing slash, leaves one empty segment at the end.
  if (segments.back().empty()) segments.pop_back();
  for (std::string_view segment : segments) {
    require(!segment.empty() && segment != "." && segment != "..",
            "no empty, \".\" or \"..\" segment in the clean form", clean);
  }
  // The redirect to the clean form names it, and reads back as it.
  const std::string location = http::escapePath(clean);
  // "?" and "#" are not in the set: left bare, they would end the path in the redirect.
  for (char c : location) {
    require(inUrl(c, "-._~!$&'()*+,;=:@/%"), "the redirect target holds URL characters only",
            location);
  }
  require(http::percentDecode(location) == clean, "the redirect target decodes to the clean form",
          location);
}

void checkCacheGuard(std::string_view remainder) {
  if (websv::leavesCache(remainder)) return;
  require(remainder.find('\0') == std::string_view::npos, "a NUL byte never passes the guard",
          remainder);
  const fs::path cache("cache");
  // Resolves ".." by text alone, without touching the disk: "a/../../x" becomes "x", which
  // relative to cache is "../x" and fails the check below.
  const fs::path entry = fs::path("cache/" + std::string(remainder)).lexically_normal();
  const fs::path inside = entry.lexically_relative(cache);
  require(!inside.empty() && *inside.begin() != "..",
          "a path the guard lets through stays in cache/", remainder);
}

void checkMirrorAddress(std::string_view remainder) {
  const std::optional<std::string> address = websv::mirrorAddress(remainder);
  require(address.has_value() == wellEscaped(remainder),
          "a mirror address exactly for well-escaped remainders", remainder);
  if (!address) return;
  require(address->starts_with(settings::resourceBaseUrl), "the mirror address is the mirror's",
          *address);
  const std::string_view rest = std::string_view(*address).substr(settings::resourceBaseUrl.size());
  for (char c : rest) {
    require(inUrl(c, "-._~!$&'()*+,;=:@/?#%"), "the mirror address holds URL characters only",
            *address);
  }
  // Compared after decoding, because the two may differ in which bytes they escape: "a b" and
  // "a%20b" name the same bytes.
  require(http::percentDecode(rest) == http::percentDecode(remainder),
          "the mirror is asked for the bytes the remainder names", *address);
}

// The form-encoded value of a piece, or nullopt when an escape is malformed.
std::optional<std::string> formDecoded(std::string_view piece) {
  std::string plus(piece);
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  // Replaced before decoding, so that an escaped "+" stays one.
  return http::percentDecode(plus);
}

// Works out the expected answer with a plain second reading of the query; it stays nullopt when no
// pair matches, which differs from the empty value that "k=" gives.
void checkQuery(std::string_view query, std::string_view key) {
  const std::optional<std::string> value = http::queryValue(query, key);
  std::optional<std::string> expected;
  for (std::string_view pair : split(query, '&')) {
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    // Without "=" the whole pair is the name and the value is empty.
    const auto name = formDecoded(pair.substr(0, eq));
    const auto found = formDecoded(eq == std::string_view::npos ? "" : pair.substr(eq + 1));
    // A pair with a malformed name or value is passed over and the search goes on: for key "k",
    // "k=%zz&k=1" gives "1".
    if (name && found && *name == key) {
      expected = found;
      break;
    }
  }
  require(value == expected, "the query's first value of the key", query);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // Taken from the front first, since the next call uses up all remaining bytes.
  const std::string key = in.ConsumeRandomLengthString(16);
  const Exact target(in.ConsumeRemainingBytesAsString());
  const std::string_view text = target.view();

  const std::optional<std::string> decoded = http::percentDecode(text);
  require(decoded.has_value() == wellEscaped(text), "decoding fails exactly on malformed escapes",
          text);
  if (decoded) {
    // The decoded bytes can include "%" itself, as from "%25", so it must be escaped again to
    // survive the second decoding.
    require(http::percentDecode(http::percentEncode(*decoded, "")) == decoded,
            "encoding and decoding give the bytes back", text);
    checkClean(*decoded);
  }
  checkClean(text);
  checkCacheGuard(text);
  checkMirrorAddress(text);

  // The target's query, as a request's would be read.
  const std::size_t mark = text.find('?');
  // A separate allocation, so that a read before the query's start is outside its bounds too.
  const Exact query(mark == std::string_view::npos ? std::string_view{} : text.substr(mark + 1));
  checkQuery(query.view(), key);
  // The whole target serves as a query too, so inputs without "?" still exercise the pair reading.
  checkQuery(text, key);
  return 0;
}
