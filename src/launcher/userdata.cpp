// The player's archive unpacked aside and swapped in for userdata/ when complete.
#include "launcher/userdata.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/console.hpp"
#include "base/fileio.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "base/samename.hpp"
#include "launcher/extract.hpp"
#include "launcher/startuptext.hpp"
#include "launcher/workplace.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// The working folders beside userdata: the new tree while it is unpacked, the
// old one while it is replaced. Names of the program's own, never one a
// player would give a copy of userdata.
constexpr std::string_view stagingName = "lumetra-mypage.userdata-new";
constexpr std::string_view asideName = "lumetra-mypage.userdata-old";

fs::path parentOf(const fs::path& path) {
  return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// Anything at path, a link included; a failed look counts as something, for
// the rename or removal that follows to report.
bool present(const fs::path& path) {
  std::error_code ec;
  return platform::fileType(path, ec) != fs::file_type::not_found;
}

std::string failure(std::string_view doing, const fs::path& path, const std::error_code& ec) {
  return startup::fileFault(doing, utf8FromPath(path), ec);
}

// The places that the archive at source leads through below folder (links on
// the way, a folder's too, and its real file), each relative to folder's real
// path.
std::vector<fs::path> placesBelow(const std::string& source, const fs::path& folder,
                                  bool ignoreCase) {
  std::error_code ec;
  if (source.empty()) return {};
  const std::vector<fs::path> root = platform::placesOf(folder, ec);
  if (ec) return {};
  std::vector<fs::path> below;
  for (const fs::path& place : platform::placesOf(pathFromUtf8(source), ec)) {
    std::optional<fs::path> relative = pathBelow(place, root.back(), ignoreCase);
    if (!relative || relative->empty()) continue;
    // A link met twice (one to its own folder) is carried once.
    if (std::find(below.begin(), below.end(), *relative) == below.end()) {
      below.push_back(std::move(*relative));
    }
  }
  return below;
}

// A start ended while it replaced dir left the old tree set aside: with the
// new one in place only its removal was left, without it the old one goes
// back. Other working folders are what ended or failed starts left.
Error recover(const fs::path& dir) {
  std::vector<fs::path> aside = workingPlaces(dir.parent_path(), asideName);
  if (!aside.empty() && !present(dir)) {
    std::error_code ec;
    platform::renameFile(aside.back(), dir, ec);
    if (ec) return failure("rename", dir, ec);
    aside.pop_back();
  }
  for (const fs::path& left : aside) removeLeftover(left);
  for (const fs::path& left : workingPlaces(dir.parent_path(), stagingName)) removeLeftover(left);
  return std::nullopt;
}

// A copy written through, for a file system that takes no hard links.
void copyFile(const fs::path& from, const fs::path& to, std::error_code& ec) {
  std::optional<std::string> bytes = readWholeFile(utf8FromPath(from), ec);
  if (!bytes) return;
  const int fd = platform::openTruncate(to, 0666, false, ec);
  if (fd < 0) return;
  platform::writeAll(fd, *bytes, ec);
  if (!ec) platform::flushFile(fd, ec);
  std::error_code closing;
  platform::closeFile(fd, closing);
  if (!ec) ec = closing;
}

// Puts the archive's places below dir at the same places in staging: a link
// as a link, the file itself as another name of it (a copy where the file
// system has no hard links), so that the archive is where it was once the
// new tree is in, byte for byte.
Error carry(const fs::path& dir, const fs::path& staging, const std::vector<fs::path>& places) {
  for (const fs::path& place : places) {
    const fs::path from = dir / place;
    const fs::path to = staging / place;
    std::error_code ec;
    platform::makeDirectories(to.parent_path(), 0777, ec);
    if (!ec && platform::fileType(from, ec) == fs::file_type::symlink) {
      platform::copyLink(from, to, ec);
    } else if (!ec) {
      platform::linkFile(from, to, ec);
      if (ec) {
        ec.clear();
        copyFile(from, to, ec);
      }
    }
    if (ec) return failure("keep", from, ec);
  }
  std::error_code ec;
  if (!places.empty() && platform::canFlushFileSystem()) platform::flushFileSystem(staging, ec);
  if (ec) return failure("flush", dir, ec);
  return std::nullopt;
}

// Directories cannot be renamed over one another (not over a non-empty one
// on POSIX systems, not at all on Windows): the old dir is set aside and
// staging renamed in; oldTree tells where the old one went.
Error replace(const fs::path& staging, const fs::path& dir, fs::path& oldTree) {
  std::error_code ec;
  const bool previous = present(dir);
  const fs::path aside = freshPlace(dir.parent_path(), asideName);
  if (previous) {
    platform::renameFile(dir, aside, ec);
    if (ec) {
      Error error = failure("rename", dir, ec);
      platform::removeTree(staging, ec);
      return error;
    }
  }
  if (present(staging)) {
    platform::renameFile(staging, dir, ec);
    if (ec) {
      Error error = failure("rename", dir, ec);
      if (previous) platform::renameFile(aside, dir, ec);
      platform::removeTree(staging, ec);
      return error;
    }
  }
  platform::flushDirectory(parentOf(dir));
  if (previous) oldTree = aside;
  return std::nullopt;
}

// dir is replaced as a whole, which a mount point cannot be, and emptying
// it instead would delete what the mounted file system holds: another file
// system mounted at dir ends the start before anything changes.
Error mountedOver(const fs::path& dir) {
  std::error_code ec;
  if (!platform::isMountPoint(dir, ec)) return std::nullopt;
  return utf8FromPath(dir) + ": " +
         startup::playerText(
             "このフォルダーにはほかのファイルシステムがマウントされています",
             "プログラムは起動のたびにこのフォルダーを丸ごと作り直すので、マウントを外して"
             "から、もう一度起動してください。マウントされているものには手を付けていません",
             utf8FromPath(dir) + " is a mount point");
}

// How many of the archive's top names the hint lists.
constexpr std::size_t namesShown = 5;

}  // namespace

Error unpackUserdata(const std::string& source, const std::filesystem::path& dir,
                     std::filesystem::path& oldTree, bool ignoreCase) {
  oldTree.clear();
  if (Error error = mountedOver(dir)) return error;
  if (Error error = recover(dir)) return error;
  const fs::path staging = freshPlace(dir.parent_path(), stagingName);
  const std::vector<fs::path> kept = placesBelow(source, dir, ignoreCase);
  for (const fs::path& place : kept) {
    const std::string destination = utf8FromPath(staging);
    std::optional<std::string> entry =
        entryInTheWay(source, destination,
                      targetPath(destination, utf8FromPath(place)).value_or(staging), ignoreCase);
    if (!entry) continue;
    return "アーカイブの中に、アーカイブ自身と同じ場所（" + utf8FromPath(dir / place) +
           "）に展開されるファイルがあります。アーカイブを " + utf8FromPath(dir) +
           " の外に移してから起動してください（entry \"" + console::printable(*entry) +
           "\" takes the archive's own place）";
  }
  if (Error error = extractStaged(source, staging)) return shownAs(error, staging, dir);
  if (Error error = carry(dir, staging, kept)) {
    std::error_code ec;
    platform::removeTree(staging, ec);
    return error;
  }
  return replace(staging, dir, oldTree);
}

void removeOldUserdata(const std::filesystem::path& oldTree) {
  // The new tree is whole: an old one that cannot be removed is a leftover.
  if (!oldTree.empty()) removeLeftover(oldTree);
}

std::vector<std::filesystem::path> workingFolders(const std::filesystem::path& dir) {
  std::vector<fs::path> found = workingPlaces(dir.parent_path(), stagingName);
  for (fs::path& aside : workingPlaces(dir.parent_path(), asideName)) found.push_back(aside);
  return found;
}

std::optional<std::string> missingUserFileHint(const std::filesystem::path& dir) {
  std::error_code ec;
  if (platform::fileType(dir / "user.json", ec) != fs::file_type::not_found) return std::nullopt;
  const std::string head = utf8FromPath(dir) + "/user.json がありません: ";
  std::vector<std::string> names;
  for (const platform::DirectoryEntry& entry : platform::listDirectory(dir, ec)) {
    names.push_back(console::printable(utf8FromPath(entry.name)) + (entry.directory ? "/" : ""));
  }
  if (names.empty()) return head + "アーカイブにファイルがありません。\n";
  if (names.size() == 1 && names[0].ends_with('/')) {
    return head + "アーカイブの中身は「" + names[0] +
           "」フォルダーの中にあります。ダウンロードしたままのアーカイブを使うか、"
           "フォルダーの中のファイルを直接 ZIP にまとめてください。\n";
  }
  std::sort(names.begin(), names.end());
  std::string listed;
  for (std::size_t i = 0; i < std::min(names.size(), namesShown); ++i) {
    listed += "「" + names[i] + "」";
  }
  if (names.size() > namesShown) {
    listed += "ほか " + std::to_string(names.size() - namesShown) + " 件";
  }
  return head + "アーカイブの一番上にあるのは" + listed +
         "です。user.json が一番上にあるアーカイブを使ってください。\n";
}

}  // namespace launcher
