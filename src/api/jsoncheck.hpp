// A syntax check for JSON texts whose content is not needed.
#pragma once
#include <string_view>

namespace api {

// Whether text is one JSON value (RFC 8259) that is an object or null, with
// optional white space around it and nothing after it. Numbers of any size,
// duplicate member names and texts that hold invalid UTF-8 (which a reader
// takes for U+FFFD, as the ranking reader does) pass: only the syntax is
// checked.
bool isObjectOrNull(std::string_view text);

}  // namespace api
