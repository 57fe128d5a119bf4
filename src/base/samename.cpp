// Name comparison with and without regard to case.
#include "base/samename.hpp"

#include <cstdint>

#include "base/pathtext.hpp"
#include "base/utf8.hpp"

namespace {

// The code point of the valid UTF-8 sequence of length bytes at text[at].
char32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  if (length == 1) return byte(0);
  char32_t code = byte(0) & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) code = (code << 6) | (byte(i) & 0x3F);
  return code;
}

// The small letter of a capital one of the scripts named in the header.
char32_t lower(char32_t c) {
  const auto in = [c](char32_t first, char32_t last) { return c >= first && c <= last; };
  if (in(U'A', U'Z')) return c + 0x20;
  if (in(U'\u00C0', U'\u00DE') && c != U'\u00D7') return c + 0x20;  // À to Þ, not ×
  if (in(U'\u0391', U'\u03A9') && c != U'\u03A2') return c + 0x20;  // Α to Ω
  if (in(U'\u0410', U'\u042F')) return c + 0x20;                    // А to Я
  if (in(U'\u0400', U'\u040F')) return c + 0x50;                    // Ѐ to Џ
  if (in(U'\uFF21', U'\uFF3A')) return c + 0x20;                    // Ａ to Ｚ
  return c;
}

// The next character of text from at on, with case set aside, advancing at:
// a letter's small form, or for a byte that starts no valid sequence the
// byte itself, kept apart from every code point.
std::uint32_t nextFolded(std::string_view text, std::size_t& at) {
  const std::size_t length = utf8SequenceLength(text, at);
  if (length == 0) return 0x110000u + static_cast<std::uint8_t>(text[at++]);
  const char32_t code = decode(text, at, length);
  at += length;
  return lower(code);
}

}  // namespace

bool sameName(std::string_view a, std::string_view b, bool ignoreCase) {
  if (!ignoreCase) return a == b;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (nextFolded(a, i) != nextFolded(b, j)) return false;
  }
  return i == a.size() && j == b.size();
}

std::optional<std::filesystem::path> pathBelow(const std::filesystem::path& path,
                                               const std::filesystem::path& root, bool ignoreCase) {
  auto p = path.begin();
  for (const std::filesystem::path& segment : root) {
    if (segment.empty()) continue;
    while (p != path.end() && p->empty()) ++p;
    if (p == path.end() || !sameName(utf8FromPath(*p), utf8FromPath(segment), ignoreCase)) {
      return std::nullopt;
    }
    ++p;
  }
  std::filesystem::path below;
  for (; p != path.end(); ++p) {
    if (!p->empty()) below /= *p;
  }
  return below;
}
