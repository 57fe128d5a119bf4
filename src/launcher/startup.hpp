// What only starting up needs of the system: the program's own path and
// arguments, its console, and the browser. Each has one implementation per
// system: startup.cpp (POSIX) and startup_win32.cpp.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace startup {

// The full path of the running program file.
std::filesystem::path programPath(std::error_code& ec);

// The command line's arguments after the program name, as UTF-8 (on Windows
// read as Unicode, not in the ANSI code page).
std::vector<std::string> arguments(int argc, char** argv);

// Makes dir, the program's directory, the current directory, so that the
// relative paths of the program count from it. On Windows, where every path
// goes to the system absolute (systemPath), a directory that cannot be made
// current (one longer than MAX_PATH) is no failure.
void enterProgramDirectory(const std::filesystem::path& dir, std::error_code& ec);

// Whether the console window is the program's own (Windows, started by
// dropping an archive on it), which closes as soon as the program ends.
bool ownConsoleWindow();

// Waits until a line (Enter) or the end of standard input is read.
void waitForEnter();

// Makes console output show UTF-8 text as such, and a console that cannot be
// written to (a closed pipe) harmless to the process. A console window of
// the program's own (Windows) gets selection by mouse turned off, which
// would stop its output.
void setupConsole();

// Opens url in the default browser without waiting; failures are ignored.
// The opener gets no descriptor of the program's but the standard three.
void openBrowser(const std::string& url);

}  // namespace startup
