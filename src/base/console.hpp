// Console output shared by every unit. Texts go, in the order they are
// written, to one writer thread of the console's own, so that no thread that
// serves a connection ever waits for a console that has stopped reading (a
// terminal paused with Ctrl-S, a console window in selection mode).
#pragma once
#include <string>
#include <string_view>

namespace console {
// Lines that requests cause (not-found and cache-miss lines, "file open
// error=", the error log): written to standard output or error without
// waiting. When the console has fallen about 1 MiB behind they are dropped,
// and a line on standard error later says how many.
void out(std::string_view text);
void err(std::string_view text);

// The launcher's lines and progress bar: never dropped; the caller waits
// while the console is too far behind.
void launcherOut(std::string_view text);
void launcherErr(std::string_view text);

// Waits until every text written before has reached its stream (for a
// failed write: has been lost; a closed pipe or a full disk costs the text
// and nothing else).
void flush();

// Whether the text written last to standard output ended inside a line (a
// progress bar that has not been ended yet). Safe in a signal handler.
bool outputLineOpen();

// Text from outside (request paths, queries, keys) made safe to print: every
// byte below 0x20, 0x7F, the C1 controls U+0080 to U+009F and every byte
// that is not part of a valid UTF-8 sequence written as percent escapes
// ("%1B"), so that no request can move the cursor, retitle the terminal or
// forge a line. Everything else is kept as it is.
std::string printable(std::string_view text);

// The line for something of the program's own that it could not remove (the
// files of an earlier start, a temporary file): what was left, that removing
// it needs the rights of whoever made it, that the next start tries again,
// and the system's cause. path is from the program's directory.
std::string leftoverLine(std::string_view path, std::string_view cause);

// The same for a leftover that holds (or is) mountPoint, where another file
// system is mounted: what was left, that nothing on the mounted file system
// was touched, and that once it is unmounted the next start removes it.
std::string mountedLeftoverLine(std::string_view path, std::string_view mountPoint);

// UTF-16 for a console that takes it: the UTF-8 text after carry, which
// holds the start of a sequence that an earlier text ended in the middle of,
// and holds such a start at text's end for the next call. A byte that is
// not part of a valid sequence becomes U+FFFD.
std::u16string utf16FromUtf8(std::string_view text, std::string& carry);
}  // namespace console
