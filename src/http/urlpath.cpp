// Percent-decoding, path cleaning and query reading for request targets.
#include "http/urlpath.hpp"

#include <algorithm>
#include <vector>

namespace http {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass and never looks at its own output again: "%2541" gives "%41", not "A".
// One malformed escape makes the whole text nullopt.
std::optional<std::string> decode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, so i + 2 reaches the end and is
      // refused.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text) {
  return decode(text, false);
}

std::string cleanPath(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t pos = 0;
  // The step past a separator, or past the end, is next + 1, so pos ends at size + 1 and an empty
  // path still makes one pass.
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view segment = path.substr(pos, next - pos);
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so the result cannot climb above the root:
      // "/../a" becomes "/a".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    pos = next + 1;
  }
  std::string out;
  for (std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  // "a/b/../" gives "/a/", while "/a/.." leaves no segment and becomes "/".
  if (out.empty() || (path.ends_with('/') && !out.ends_with('/'))) out += '/';
  return out;
}

bool isCleanPath(std::string_view path) {
  if (!path.starts_with('/')) return false;
  // A single trailing slash puts pos at the end and stops the loop, so "/a/" is clean; in "/a//"
  // an empty segment is still found.
  for (std::size_t pos = 1; pos < path.size();) {
    std::size_t next = std::min(path.find('/', pos), path.size());
    const std::string_view segment = path.substr(pos, next - pos);
    if (segment.empty() || segment == "." || segment == "..") return false;
    pos = next + 1;
  }
  return true;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const bool alphanumeric =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || keep.find(c) != std::string_view::npos) {
      out += c;
    } else {
      // char may be signed; without the cast a byte such as 0xC3 could give a negative index into
      // hex.
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 15];
    }
  }
  return out;
}

// "%" is not among the kept characters, so the path must be unescaped: "%41" would become "%2541".
// "?" and "#" are escaped too and cannot end the path early.
std::string escapePath(std::string_view path) {
  return percentEncode(path, "-._~!$&'()*+,;=:@/");
}

// Pairs are split before decoding, so an escaped "&" stays in its value: "a=1%262&b=3" gives "1&2"
// for a. A key without "=" has an empty value.
std::optional<std::string> queryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    std::size_t eq = pair.find('=');
    auto name = decode(pair.substr(0, eq), true);
    auto value =
        decode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    // A malformed pair does not end the search: "k=%zz&k=2" gives "2".
    if (name && value && *name == key) return value;
  }
  return std::nullopt;
}

}  // namespace http
