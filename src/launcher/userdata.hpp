// The player's archive, unpacked afresh on every start.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/platform.hpp"

namespace launcher {

// Extracts the archive at source into a working folder beside dir and puts
// the result in place of dir only when it is complete, so that dir holds
// exactly the archive's files: a failed extraction leaves dir as it was, an
// archive without entries leaves no dir. The old dir is set aside at
// oldTree (empty when there was none), for removeOldUserdata to remove once
// the new one is in; a start that finds this half done first finishes it or
// puts the old dir back. A dir that is itself a mount point is an error
// before anything is written.
// The archive itself is never removed, moved or changed: when it lies inside
// dir it is at the same place in the new dir, and so is every link on the way
// to it there, a folder's too; an archive with an entry at one of those places
// (compared without regard to case when ignoreCase) is an error before
// anything is written. An archive at dir itself or in a working folder is the
// caller's to refuse (archiveInTheWay).
Error unpackUserdata(const std::string& source, const std::filesystem::path& dir,
                     std::filesystem::path& oldTree, bool ignoreCase = platform::namesIgnoreCase());

// Removes the old tree that unpackUserdata set aside (nothing when oldTree
// is empty). One that cannot be removed is left with one line on standard
// error, and a file system mounted in it is left untouched. Removing files
// that were flushed to disk takes longer than unpacking them: a start does
// it once its server is up.
void removeOldUserdata(const std::filesystem::path& oldTree);

// The working folders that earlier starts left beside dir, which the next
// unpacking removes or puts back in dir's place.
std::vector<std::filesystem::path> workingFolders(const std::filesystem::path& dir);

// When dir holds no user.json: one line saying so and naming what dir (the
// archive) holds at its top, so that a player whose files sit in a folder of
// the archive learns why the page finds nothing. nullopt when user.json is there.
std::optional<std::string> missingUserFileHint(const std::filesystem::path& dir);

}  // namespace launcher
