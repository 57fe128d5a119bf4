// ZIP extraction with a one-line console progress bar.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "launcher/heldoutput.hpp"

namespace launcher {

// Whether each extracted file is written through to the storage device before
// it is closed.
enum class Flush { none, eachFile };

// Where an archive comes from: its error texts tell the player what to do
// about a damaged one (download the account data again, or start again to
// have the program download it again).
enum class Origin { player, mirror };

// Extracts every entry of the archive at source below destination, drawing the
// progress bar; ends the bar with a line break on success. Errors are texts
// for the player, naming source and entry names, never destination. A
// player's archive whose entries all lie in one top folder holding user.json
// (the account folder zipped again) is extracted as if that folder's content
// lay at its top, with one line on standard error saying so. Up to threads
// entries are written at once, each thread with the archive opened for
// itself; the bars, the result and the files are those of one thread, save
// that entries after a failed one may be written too. Entries that land at
// one place, or inside another's file, are written one after the other.
// The bars go to held (writeOut); when it is dropped, the extraction stops
// with an error.
Error unzipWithProgress(const std::string& source, const std::string& destination,
                        Flush flush = Flush::none, Origin origin = Origin::player,
                        unsigned threads = 1, HeldOutput* held = nullptr);

// Extracts the archive at source into staging, removed first, and writes what
// was extracted through to the storage device, so that staging can then be
// renamed into place: the whole file system at once where the system can,
// else each file as it is written. An archive without entries leaves no
// staging; so does a failed extraction. The entries are written on as many
// threads as the program has processors, for a player's archive one fewer
// (at least one): the certificate's key is made meanwhile.
Error extractStaged(const std::string& source, const std::filesystem::path& staging,
                    Origin origin = Origin::player, HeldOutput* held = nullptr);

// Where the entry named name lands below destination, lexically cleaned;
// nullopt when the name climbs out of it.
std::optional<std::filesystem::path> targetPath(const std::string& destination,
                                                const std::string& name);

// The name of the first entry of the player's archive at source that would
// take the place of kept, a path below destination as targetPath gives it
// (where the entry lands, its top folder left out as above): an entry at
// kept or below it, or a file where one of kept's folders goes, names
// compared without regard to case when ignoreCase (sameName). nullopt when
// there is none, or when the archive cannot be read (its extraction says so).
std::optional<std::string> entryInTheWay(const std::string& source, const std::string& destination,
                                         const std::filesystem::path& kept, bool ignoreCase);

// Draws "\r[" + 40 cells + "] " + percent with one decimal + "%", no line break.
void printProgressBar(double percent);

// The text that printProgressBar draws.
std::string progressBar(double percent);

}  // namespace launcher
