/*
 * Writes whole texts to the two standard streams through one shared helper, and turns control
 * characters into visible percent escapes. The writers escape nothing themselves, so callers pass
 * outside text through printable first.
 */
#include "console.hpp"

#include <cstdio>

namespace console {
namespace {
void write(std::FILE* stream, std::string_view text) {
  // One stdio call per text (stdio locks the stream for it) keeps lines of
  // concurrent callers whole.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void out(std::string_view text) {
  write(stdout, text);
}
void err(std::string_view text) {
  write(stderr, text);
}

std::string printable(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that the shift gives an index from 0 to 15: 0x1B becomes "%1B".
  const auto escape = [&](unsigned char c) {
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0xF];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // In UTF-8 these controls are C2 80 to C2 9F; C2 A0, a no-break space, is kept.
    const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c1) {
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
}  // namespace console
