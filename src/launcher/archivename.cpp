// A relative archive name counts from where the player stands, then from the program.
#include "launcher/archivename.hpp"

#include <system_error>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;

bool somethingAt(const fs::path& path) {
  std::error_code ec;
  return platform::fileType(path, ec) != fs::file_type::not_found;
}

// The folder started from, when it is known and not the program's own.
bool elsewhere(const fs::path& started, const fs::path& programDir) {
  // Both with a trailing separator, so that "dir/" and "dir" compare equal.
  return !started.empty() &&
         (started / "").lexically_normal() != (programDir / "").lexically_normal();
}

std::string shown(const fs::path& folder) {
  return console::printable(utf8FromPath(folder));
}

}  // namespace

std::optional<std::string> archivePath(const std::string& name, const fs::path& started,
                                       const fs::path& programDir) {
  const fs::path path = pathFromUtf8(name);
  if (name.empty() || path.is_absolute()) return name;
  if (elsewhere(started, programDir) && somethingAt(started / path)) {
    return utf8FromPath(started / path);
  }
  if (somethingAt(programDir / path)) return name;
  return std::nullopt;
}

std::string missingArchive(const std::string& name, const fs::path& started,
                           const fs::path& programDir) {
  const std::string folders = elsewhere(started, programDir)
                                  ? "起動したフォルダー「" + shown(started) +
                                        "」と、プログラムのフォルダー「" + shown(programDir) + "」"
                                  : "プログラムのフォルダー「" + shown(programDir) + "」";
  return console::printable(name) + ": そのようなファイルはありません。名前は" + folders +
         "から数えて探しました。ファイルの場所を含めて指定するか、ZIP ファイルをプログラムの"
         "上にドロップしてください";
}

}  // namespace launcher
