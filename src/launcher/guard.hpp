// The player's archive checked against the program's own places before a
// start changes anything.
#pragma once
#include <string>

#include "base/error.hpp"

namespace launcher {

// The error text when the archive named source, or a link on the way to it,
// lies where this start writes, replaces or removes: at userdata itself (an
// archive inside userdata is carried into the new tree), in a working folder
// beside it, in cert/, in the cache's temporary folder, or, when the ranking
// database is to be downloaded, at the download's path or in the folders of
// its extraction. Names compare as the file system compares them. nullopt
// when the archive lies elsewhere, or when source leads to nothing (its
// extraction says so).
Error archiveInTheWay(const std::string& source);

}  // namespace launcher
