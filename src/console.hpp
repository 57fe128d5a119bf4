// Console output shared by every unit: each call writes its text at once, so that
// a progress bar redrawn with "\r" and lines of concurrent requests show up as written.
#pragma once
#include <string>
#include <string_view>

namespace console {
// Writes text to standard output unchanged and flushes it.
void out(std::string_view text);
// Writes text to standard error unchanged and flushes it.
void err(std::string_view text);
// A failed write (a closed pipe, a full disk) loses the text and nothing else.

// Text from outside (request paths, queries, keys) made safe to print: every
// byte below 0x20, 0x7F and the C1 controls U+0080 to U+009F written as
// percent escapes ("%1B"), so that no request can move the cursor, retitle
// the terminal or forge a line. Everything else is kept as it is.
std::string printable(std::string_view text);
}  // namespace console
