// UTF-8 validity, byte by byte, as the reader and the writer need it.
#pragma once
#include <cstddef>
#include <string_view>

namespace jhandler {

// The length (1 to 4) of the valid UTF-8 sequence that starts at text[at], or
// 0 when the byte there starts none (a stray continuation byte, a truncated
// or overlong sequence, a surrogate, a code point beyond U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);

// U+FFFD, which stands in for every byte that starts no valid sequence.
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

}  // namespace jhandler
