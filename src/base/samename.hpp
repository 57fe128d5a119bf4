// Names compared as a file system compares them: byte for byte, or, where the
// file system ignores case, with the case of letters set aside.
#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

// Whether a and b (UTF-8) name one file. With ignoreCase the letters that
// file systems fold alike count the same in either case: Latin (ASCII,
// Latin-1 and full-width), Greek and Cyrillic; bytes that are no valid
// UTF-8 compare as they are.
bool sameName(std::string_view a, std::string_view b, bool ignoreCase);

// The part of path below root when path lies at root (an empty path) or
// inside it, segment by segment, each compared as sameName does; nullopt
// when it lies elsewhere. Both are taken as they are: absolute and without
// "." or ".." for a meaningful answer.
std::optional<std::filesystem::path> pathBelow(const std::filesystem::path& path,
                                               const std::filesystem::path& root, bool ignoreCase);
