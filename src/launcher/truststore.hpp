// The current user's trust stores that the system's browsers read, where the
// local authority's root goes. One implementation per system:
// truststore.cpp (Linux and other POSIX systems: NSS databases through
// NSS's certutil; macOS: not supported yet) and truststore_win32.cpp (the
// user's Root store).
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "launcher/authority.hpp"

namespace launcher {

// The name of the user running the program, for the authority's name.
std::string currentUser();

// What a change of the stores came to: the stores changed, as the player
// knows them (a folder, "Windows"), and one player line for each failure.
struct StoreReport {
  std::vector<std::string> changed;
  std::vector<std::string> failures;
};

// Why no store of the user can be changed here at all (a tool or a system
// not supported), as one player line; nullopt when they can.
std::optional<std::string> storesUnavailable();

// Puts the root into every store of the user.
StoreReport addRoot(const RecordedRoot& root);

// Takes the root with the recorded fingerprint out of every store that
// holds it; a store without it is no failure and no change.
StoreReport removeRoot(const RecordedRoot& root);

}  // namespace launcher
