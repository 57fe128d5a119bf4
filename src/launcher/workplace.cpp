// Working places: numbered past the leftovers that could not be removed.
#include "launcher/workplace.hpp"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The N of name.N (0 for name itself); -1 for any other name.
long placeNumber(std::string_view found, std::string_view name) {
  if (!found.starts_with(name)) return -1;
  std::string_view rest = found.substr(name.size());
  if (rest.empty()) return 0;
  // A dot and one to nine digits: the largest, 999999999, fits a 32-bit long, so stol below cannot
  // throw. Refusing a leading zero keeps numbers unique: ".0" would clash with the plain name and
  // ".01" with ".1".
  if (rest.size() < 2 || rest.size() > 10 || rest[0] != '.' || rest[1] == '0') return -1;
  rest.remove_prefix(1);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return -1;
  }
  return std::stol(std::string(rest));
}

std::vector<std::pair<long, fs::path>> numbered(const fs::path& parent, std::string_view name) {
  std::error_code ec;
  std::vector<std::pair<long, fs::path>> found;
  for (const platform::DirectoryEntry& entry :
       platform::listDirectory(parent.empty() ? fs::path(".") : parent, ec)) {
    const long number = placeNumber(utf8FromPath(entry.name), name);
    // Joined to parent as given, so an empty parent yields bare names without "./".
    if (number >= 0) found.emplace_back(number, parent / entry.name);
  }
  // Pairs compare by number first, so name.10 follows name.9, which sorting by text would reverse.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

std::vector<fs::path> workingPlaces(const fs::path& parent, std::string_view name) {
  std::vector<fs::path> places;
  for (auto& [number, path] : numbered(parent, name)) places.push_back(std::move(path));
  return places;
}

fs::path freshPlace(const fs::path& parent, std::string_view name) {
  const auto left = numbered(parent, name);
  if (left.empty()) return parent / pathFromUtf8(name);
  // One past the highest, never a gap: with only name.3 left the result is name.4. So a higher
  // number is always the newer place, which recover in userdata.cpp relies on when it puts back
  // the last one. Nothing is created here; the name is free only until someone takes it.
  return parent / pathFromUtf8(std::string(name) + "." + std::to_string(left.back().first + 1));
}

void removeLeftover(const fs::path& path) {
  std::error_code ec;
  const fs::path mounted = platform::removeTree(path, ec);
  if (!mounted.empty()) {
    console::launcherErr(console::mountedLeftoverLine(utf8FromPath(path), utf8FromPath(mounted)));
  } else if (ec) {
    console::launcherErr(console::leftoverLine(utf8FromPath(path), ec.message()));
  }
}

Error shownAs(Error error, const fs::path& working, const fs::path& shown) {
  if (!error) return error;
  const std::string from = utf8FromPath(working);
  const std::string to = utf8FromPath(shown);
  // The search resumes behind the inserted text. Starting again at the same position would never
  // end if the shown name contained the working one.
  for (std::size_t at = error->find(from); at != std::string::npos;
       at = error->find(from, at + to.size())) {
    error->replace(at, from.size(), to);
  }
  return error;
}

}  // namespace launcher
