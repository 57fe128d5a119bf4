// Console output shared by every unit: each call writes its text at once, so that
// a progress bar redrawn with "\r" and lines of concurrent requests show up as written.
#pragma once
#include <string_view>

namespace console {
// Writes text to standard output unchanged and flushes it.
void out(std::string_view text);
// Writes text to standard error unchanged and flushes it.
void err(std::string_view text);
}  // namespace console
