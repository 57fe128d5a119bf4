// Where a start finds the archive named on its command line.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace launcher {

// The path by which the archive called name is opened from the program's
// folder (programDir), the current one of a start. A relative name is looked for in
// the folder the program was started from (started; empty when unknown)
// first, then in programDir; a whole path and an empty name stay as they
// are, for the extraction to open or refuse. Anything at a place counts as
// found there, a link or a folder too, and so does a look that fails: the
// extraction then names the real fault. nullopt when a relative name leads
// to nothing in either folder.
std::optional<std::string> archivePath(const std::string& name,
                                       const std::filesystem::path& started,
                                       const std::filesystem::path& programDir);

// The error text of a relative name that archivePath found in neither folder.
std::string missingArchive(const std::string& name, const std::filesystem::path& started,
                           const std::filesystem::path& programDir);

}  // namespace launcher
