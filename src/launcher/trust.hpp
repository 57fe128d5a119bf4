// The --trust and --untrust commands: the local authority made and its root
// put into the user's trust stores, or taken out again.
#pragma once
#include <filesystem>
#include <string_view>

namespace launcher {

// Replaces any authority of the program's folder dir (its root leaves the
// stores first) with a new one whose root goes into the user's stores, and
// tells the player what it did, where the key lies and how to undo it.
// program is the program file's name. The exit status: 0 when the root is in
// at least one store, else 1 with ca/ removed.
int trustCommand(const std::filesystem::path& dir, std::string_view program);

// Takes the recorded root out of every store that holds it and removes ca/;
// 0 also when nothing was there, 1 (ca/ kept) when a store could not be changed.
int untrustCommand(std::string_view program);

}  // namespace launcher
