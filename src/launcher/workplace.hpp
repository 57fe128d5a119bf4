// The program's working places beside what it provisions (the unpacked player
// files, the ranking database), and what earlier starts left of them.
#pragma once
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace launcher {

// The places in parent (the program's directory when empty) named name, or
// name.N where leftovers that could not be removed held the name before,
// oldest (lowest N, the plain name first) first.
std::vector<std::filesystem::path> workingPlaces(const std::filesystem::path& parent,
                                                 std::string_view name);

// A name for a new place: name, or name.N after every one still there.
std::filesystem::path freshPlace(const std::filesystem::path& parent, std::string_view name);

// Removes a leftover of the program's own and everything in it but what
// another file system mounted in it holds. One that cannot be removed (made
// by another user, a folder made read-only, a mount in it) is no failure: one
// line on standard error, and the next start tries again.
void removeLeftover(const std::filesystem::path& path);

// error with every mention of the working place replaced by the place it
// stands in for, so that the player reads the name they know.
Error shownAs(Error error, const std::filesystem::path& working,
              const std::filesystem::path& shown);

}  // namespace launcher
