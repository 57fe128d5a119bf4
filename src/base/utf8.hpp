// UTF-8 validity, byte by byte, as the JSON reader and the console need it.
#pragma once
#include <cstddef>
#include <string_view>

// The length (1 to 4) of the valid UTF-8 sequence that starts at text[at], or
// 0 when the byte there starts none (a stray continuation byte, a truncated
// or overlong sequence, a surrogate, a code point beyond U+10FFFF). With
// cut, a 0 also says whether text merely ends before a sequence that is
// valid so far is complete (a text cut in the middle of a character).
std::size_t utf8SequenceLength(std::string_view text, std::size_t at, bool* cut = nullptr);

// U+FFFD, which stands in for every byte that starts no valid sequence.
inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";
