#pragma once
#include <optional>
#include <string>
#include <system_error>

// The whole content of a file; nullopt with ec set when it cannot be read
// (missing, a directory, no access). The string is allocated with room for at
// least spare more bytes.
std::optional<std::string> readWholeFile(const std::string& path, std::error_code& ec,
                                         std::size_t spare = 0);

// The same into content, whose room is reused: false with ec set when the
// file cannot be read (content is then unspecified).
bool readWholeFile(const std::string& path, std::string& content, std::error_code& ec,
                   std::size_t spare = 0);
