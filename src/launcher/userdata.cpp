// The player's archive unpacked aside and swapped in for userdata/ when complete.
#include "launcher/userdata.hpp"

#include <algorithm>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "launcher/extract.hpp"
#include "launcher/startuptext.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

fs::path beside(const fs::path& dir, std::string_view suffix) {
  fs::path name = dir.filename();
  name += pathFromUtf8(suffix);
  return dir.parent_path() / name;
}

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

// A start ended during a replacement leaves the old dir set aside: with the
// new one in place only the removal was left; without, the old one goes back.
Error recover(const fs::path& dir, const fs::path& aside) {
  if (!present(aside)) return std::nullopt;
  std::error_code ec;
  if (present(dir)) {
    platform::removeTree(aside, ec);
    if (ec) return failure("remove", aside, ec);
  } else {
    platform::renameFile(aside, dir, ec);
    if (ec) return failure("rename", aside, ec);
  }
  return std::nullopt;
}

// Directories cannot be renamed over one another (not over a non-empty one
// on POSIX systems, not at all on Windows): the old dir is set aside, staging
// renamed in and the old one removed.
Error replace(const fs::path& staging, const fs::path& dir, const fs::path& aside) {
  std::error_code ec;
  const bool previous = present(dir);
  if (previous) {
    platform::renameFile(dir, aside, ec);
    if (ec) return failure("rename", dir, ec);
  }
  if (present(staging)) {
    platform::renameFile(staging, dir, ec);
    if (ec) {
      Error error = failure("rename", staging, ec);
      if (previous) platform::renameFile(aside, dir, ec);
      platform::removeTree(staging, ec);
      return error;
    }
  }
  platform::flushDirectory(parentOf(dir), ec);
  if (ec) return failure("flush", parentOf(dir), ec);
  if (previous) {
    platform::removeTree(aside, ec);
    if (ec) return failure("remove", aside, ec);
  }
  return std::nullopt;
}

// How many of the archive's top names the hint lists.
constexpr std::size_t namesShown = 5;

}  // namespace

Error unpackUserdata(const std::string& source, const std::filesystem::path& dir) {
  const fs::path staging = beside(dir, ".partial");
  const fs::path aside = beside(dir, ".old");
  if (Error error = recover(dir, aside)) return error;
  if (Error error = extractStaged(source, staging)) return error;
  return replace(staging, dir, aside);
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
