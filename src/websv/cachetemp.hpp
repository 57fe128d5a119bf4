// The cache's temporary files: each running program writes its transfers in a
// place of its own under cache/.partial/, held by a lock on a file in it for
// as long as the program runs. A place whose lock can be taken belongs to a
// program that has ended.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace websv {

// At start, before the server: removes the places of programs that have
// ended, with whatever they left, and makes this program's own. Each failure
// writes one line on standard error; the server runs regardless.
void prepareCache();

// A new name in this program's place, made (with its lock) when it is not
// there. Empty, with error set, when the place cannot be made.
std::filesystem::path partialName(Error& error);

// Notes url, the address this program serves at, in its place, for later
// starts in the same directory to name (runningAddresses). Nothing when the
// place cannot be had.
void noteAddress(const std::string& url);

// The addresses that the other programs running from this directory have
// noted. A program that has ended holds no lock and counts for nothing,
// whatever it left behind.
std::vector<std::string> runningAddresses();

}  // namespace websv
