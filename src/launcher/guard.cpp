// The player's archive never lies where the start writes: checked by its real path.
#include "launcher/guard.hpp"

#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "base/samename.hpp"
#include "launcher/cert.hpp"
#include "launcher/startuptext.hpp"
#include "launcher/unzipdb.hpp"
#include "launcher/userdata.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// A place of the program's own, as it names it in its folder.
struct OwnPlace {
  fs::path path;
  // Only the archive itself at path counts: userdata is replaced by a new
  // tree that holds what lay inside it.
  bool replaced = false;
  // The start writes through a link at path into what it leads to, where a
  // removal takes the link alone.
  bool followed = true;
};

std::vector<OwnPlace> ownPlaces() {
  std::vector<OwnPlace> places{{"userdata", true}};
  for (const fs::path& folder : workingFolders("userdata")) {
    places.push_back({folder, false, false});
  }
  places.push_back({"cert"});
  for (const fs::path& folder : certificateLeftovers()) places.push_back({folder, false, false});
  places.push_back({"cache/.partial"});
  for (const fs::path& folder : extractionLeftovers()) {
    places.push_back({folder.lexically_normal(), false, false});
  }
  if (std::optional<fs::path> download = downloadPath()) places.push_back({*download});
  return places;
}

// Where own lies: every place that placesOf gives when the start follows a
// link there, else the place itself with its folders resolved. Empty when
// nothing is there, which holds nothing.
std::vector<fs::path> formsOf(const OwnPlace& own) {
  std::error_code ec;
  if (own.followed) return platform::placesOf(own.path, ec);
  if (platform::fileType(own.path, ec) == fs::file_type::not_found) return {};
  const std::vector<fs::path> folder =
      platform::placesOf(own.path.has_parent_path() ? own.path.parent_path() : ".", ec);
  if (ec) return {};
  return {folder.back() / own.path.filename()};
}

// Whether the archive, by the places on its way, lies at or in own.
bool liesAt(const std::vector<fs::path>& archive, const OwnPlace& own, bool ignoreCase) {
  for (const fs::path& form : formsOf(own)) {
    if (own.replaced) {
      const std::optional<fs::path> below = pathBelow(archive.back(), form, ignoreCase);
      if (below && below->empty()) return true;
      continue;
    }
    for (const fs::path& place : archive) {
      if (pathBelow(place, form, ignoreCase)) return true;
    }
  }
  return false;
}

}  // namespace

Error archiveInTheWay(const std::string& source) {
  std::error_code ec;
  const std::vector<fs::path> archive = platform::placesOf(pathFromUtf8(source), ec);
  if (ec) return std::nullopt;
  const bool ignoreCase = platform::namesIgnoreCase();
  for (const OwnPlace& own : ownPlaces()) {
    if (!liesAt(archive, own, ignoreCase)) continue;
    const std::string place = console::printable(utf8FromPath(own.path.generic_u8string()));
    return console::printable(source) + ": " +
           startup::archiveInTheWayText(
               place, "the archive " + console::printable(utf8FromPath(archive.back())) +
                          (own.replaced ? " is " : " lies at or in ") + place +
                          ", which a start replaces or removes");
  }
  return std::nullopt;
}

}  // namespace launcher
