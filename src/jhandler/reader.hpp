// Decoding JSON text with simdjson, with the cases it refuses brought into
// line: invalid UTF-8 and lone surrogate escapes become U+FFFD, integers of
// any length read as the nearest double, and -0 keeps its sign.
#pragma once
#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>

namespace jhandler {

// The document decoded from bytes into parser, or nullopt when bytes are not
// one JSON value (empty, truncated, a leading byte-order mark, content after
// the value, a number beyond the double range). spare is how many bytes after
// the end of bytes may be read (but not used).
std::optional<simdjson::dom::element> parseJson(simdjson::dom::parser& parser,
                                                std::string_view bytes, std::size_t spare = 0);

// bytes with every byte that starts no valid UTF-8 sequence replaced by
// U+FFFD, lone surrogate escapes in texts replaced by \ufffd, and integers
// that simdjson would not read as a double (-0, 19 digits or more) given a
// ".0". Everything else is left as it is.
std::string repairJson(std::string_view bytes);

}  // namespace jhandler
