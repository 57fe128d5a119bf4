#pragma once
#include <optional>
#include <string>
#include <system_error>

// The whole content of a file; nullopt with ec set when it cannot be read
// (missing, a directory, no access). The string is allocated with room for at
// least spare more bytes.
std::optional<std::string> readWholeFile(const std::string& path, std::error_code& ec,
                                         std::size_t spare = 0);

// The same into storage, for files read again and again: its room is reused
// and never cleared, and no size is asked of the file (a read that comes back
// short is its end, as for every regular file). The file's bytes are the
// first ones of storage, at least spare more follow them. nullopt with ec set
// when the file cannot be read.
std::optional<std::size_t> readFileInto(const std::string& path, std::string& storage,
                                        std::error_code& ec, std::size_t spare = 0);
