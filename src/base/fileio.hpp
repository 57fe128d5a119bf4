// Whole-file reads for request handlers, reusing their memory between requests.
#pragma once
#include <optional>
#include <string>
#include <system_error>

// The whole content of a file; nullopt with ec set when it cannot be read
// (missing, a directory, no access, out of descriptors or memory, an I/O
// error). The string is allocated with room for at least spare more bytes.
std::optional<std::string> readWholeFile(const std::string& path, std::error_code& ec,
                                         std::size_t spare = 0);

// The same into storage, for files read again and again: its room is reused
// and never cleared, and no size is asked of the file (a read that comes back
// short is its end, as for every regular file). The file's bytes are the
// first ones of storage, at least spare more follow them. nullopt with ec set
// when the file cannot be read. Outside Windows the thread keeps the last few
// regular files it read open, and reads one again from its descriptor while
// the path names that file with the same owner, mode and change time; the
// bytes are read anew every time.
std::optional<std::size_t> readFileInto(const std::string& path, std::string& storage,
                                        std::error_code& ec, std::size_t spare = 0);

// Whether a failure to read a file means that the file is not there: it or a
// directory on its path does not exist, or its name is one no file can have
// here (too long, a character the system refuses, a file where a directory
// would be). Every other failure (descriptors, memory, I/O, access, a
// directory in its place) says nothing about whether the file is there.
bool isAbsence(const std::error_code& ec);
