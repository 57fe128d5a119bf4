// The cache's temporary files: each running program writes its transfers in a
// place of its own under cache/.partial/, held by a lock on a file in it for
// as long as the program runs. A place whose lock can be taken belongs to a
// program that has ended.
#pragma once
#include <filesystem>

#include "base/error.hpp"

namespace websv {

// At start, before the server: removes the places of programs that have
// ended, with whatever they left, and makes this program's own. Each failure
// writes one line on standard error; the server runs regardless.
void prepareCache();

// A new name in this program's place, made (with its lock) when it is not
// there. Empty, with error set, when the place cannot be made.
std::filesystem::path partialName(Error& error);

}  // namespace websv
