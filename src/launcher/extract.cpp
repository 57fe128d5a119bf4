// ZIP extraction with a progress bar: entries checked, written and flushed.
#include "launcher/extract.hpp"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"

namespace launcher {
namespace {

constexpr int barCells = 40;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using EntryData = std::unique_ptr<zip_file_t, EntryCloser>;

bool isSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// A path cut into its segments after lexical cleaning: "." segments gone, each
// ".." removing the segment before it (kept at the front of a relative path,
// dropped at the root of an absolute one).
struct CleanPath {
  bool rooted = false;
  std::vector<std::string> segments;
};

CleanPath cleanPath(std::string_view path) {
  CleanPath clean;
  clean.rooted = !path.empty() && isSeparator(path.front());
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !isSeparator(path[end])) ++end;
    std::string_view segment = path.substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (!clean.segments.empty() && clean.segments.back() != "..") {
        clean.segments.pop_back();
        continue;
      }
      if (clean.rooted) continue;
    }
    clean.segments.emplace_back(segment);
  }
  return clean;
}

std::filesystem::path toPath(const CleanPath& clean) {
  // Built as one text so that no segment (a Windows drive name, say) can
  // re-root the path on the way.
  if (!clean.rooted && clean.segments.empty()) return ".";
  std::string text = clean.rooted ? "/" : "";
  for (std::size_t i = 0; i < clean.segments.size(); ++i) {
    if (i > 0) text += '/';
    text += clean.segments[i];
  }
  return pathFromUtf8(text).make_preferred();
}

}  // namespace

std::optional<std::filesystem::path> targetPath(const std::string& destination,
                                                const std::string& name) {
  CleanPath base = cleanPath(destination);
  CleanPath target = cleanPath(destination + "/" + name);
  bool inside = target.rooted == base.rooted && target.segments.size() >= base.segments.size() &&
                std::equal(base.segments.begin(), base.segments.end(), target.segments.begin());
  // A relative destination that cleans to "." holds every path that does not start with "..".
  if (inside && base.segments.empty() && !target.segments.empty() && target.segments[0] == "..") {
    inside = false;
  }
  if (!inside) return std::nullopt;
  return toPath(target);
}

namespace {

// Creator systems of the ZIP format whose attributes this code reads.
bool isUnixLike(zip_uint8_t system) {
  return system == ZIP_OPSYS_UNIX || system == ZIP_OPSYS_OS_X;
}
bool isDosLike(zip_uint8_t system) {
  return system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT;
}

constexpr zip_uint32_t unixTypeMask = 0170000;
constexpr zip_uint32_t unixDirectory = 0040000;
constexpr zip_uint32_t dosReadOnly = 0x01;
constexpr zip_uint32_t dosDirectory = 0x10;

struct EntryInfo {
  bool directory = false;
  unsigned mode = 0;  // permission bits of the file written for it
};

EntryInfo entryInfo(zip_t* archive, zip_uint64_t index, std::string_view name) {
  EntryInfo info;
  info.directory = name.ends_with('/');
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return info;
  if (isUnixLike(system)) {
    zip_uint32_t mode = attributes >> 16;
    info.directory = info.directory || (mode & unixTypeMask) == unixDirectory;
    // Only the permission bits: set-user-ID, set-group-ID and sticky bits
    // from an archive are not carried over.
    info.mode = mode & 0777;
  } else if (isDosLike(system)) {
    info.directory = info.directory || (attributes & dosDirectory) != 0;
    info.mode = (attributes & dosReadOnly) ? 0444 : 0666;
  }
  // An entry without permission bits of its own (another creator system, or
  // none recorded) gets 0666 less the file-creation mask, as unzip tools do;
  // the player can always read what was extracted.
  if (info.mode == 0) info.mode = 0666;
  info.mode |= 0400;
  return info;
}

std::string archiveError(zip_t* archive) {
  return zip_strerror(archive);
}

// Copies the entry's data into fd. Reading to the end makes libzip compare the
// CRC-32; a mismatch shows up as a failed read.
Error copyEntry(zip_file_t* entry, int fd, const std::string& name,
                const std::filesystem::path& target) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) return name + ": " + zip_file_strerror(entry);
    if (n == 0) return std::nullopt;
    std::error_code ec;
    platform::writeAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)), ec);
    if (ec) return "write " + utf8FromPath(target) + ": " + ec.message();
  }
}

Error extractFile(zip_t* archive, zip_uint64_t index, const std::string& name,
                  const std::filesystem::path& target, unsigned mode, Flush flush) {
  std::error_code ec;
  std::filesystem::path parent = target.parent_path();
  if (!parent.empty()) platform::makeDirectories(parent, 0777, ec);
  if (ec) return "mkdir " + utf8FromPath(parent) + ": " + ec.message();
  // A file from an earlier start may be read-only, or a link: it is removed
  // (never followed) and written anew.
  platform::removeFile(target, ec);
  if (ec) return "remove " + utf8FromPath(target) + ": " + ec.message();
  int fd = platform::openTruncate(target, mode, false, ec);
  if (fd < 0) return "open " + utf8FromPath(target) + ": " + ec.message();
  EntryData entry(zip_fopen_index(archive, index, 0));
  Error error;
  if (!entry) {
    error = name + ": " + archiveError(archive);
  } else {
    error = copyEntry(entry.get(), fd, name, target);
  }
  if (!error && flush == Flush::eachFile) {
    platform::flushFile(fd, ec);
    if (ec) error = "flush " + utf8FromPath(target) + ": " + ec.message();
  }
  // Some file systems report a failed write only when the file is closed.
  platform::closeFile(fd, ec);
  if (!error && ec) error = "close " + utf8FromPath(target) + ": " + ec.message();
  return error;
}

Error extractEntry(zip_t* archive, zip_uint64_t index, const std::string& destination,
                   Flush flush) {
  const char* rawName = zip_get_name(archive, index, 0);
  if (!rawName) return archiveError(archive);
  std::string name = rawName;
  std::optional<std::filesystem::path> target = targetPath(destination, name);
  if (!target) return "entry \"" + name + "\" leads outside " + destination;
  EntryInfo info = entryInfo(archive, index, name);
  if (info.directory) {
    std::error_code ignored;
    platform::makeDirectories(*target, 0777, ignored);
    return std::nullopt;
  }
  return extractFile(archive, index, name, *target, info.mode, flush);
}

}  // namespace

namespace {

// Opens the archive at source, a UTF-8 path (on Windows opened by its
// Unicode name; libzip's own reading of a narrow name there is not UTF-8).
zip_t* openArchive(const std::string& source, int& code) {
#ifdef _WIN32
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* file =
      zip_source_win32w_create(systemPath(pathFromUtf8(source)).c_str(), 0, -1, &error);
  zip_t* archive = file ? zip_open_from_source(file, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    code = zip_error_code_zip(&error);
    if (file) zip_source_free(file);
  }
  zip_error_fini(&error);
  return archive;
#else
  return zip_open(source.c_str(), ZIP_RDONLY, &code);
#endif
}

// Why the archive at source could not be opened. libzip tells a folder or a
// missing file apart from a damaged archive only by an errno that it does
// not always keep ("Read error: Success"), so the file system is asked.
std::string openFailure(const std::string& source, int code) {
  std::error_code ec;
  const std::filesystem::file_type type = source.empty()
                                              ? std::filesystem::file_type::not_found
                                              : platform::fileType(pathFromUtf8(source), ec);
  if (type == std::filesystem::file_type::not_found) {
    return source + ": そのようなファイルはありません";
  }
  if (type == std::filesystem::file_type::directory) {
    return source + ": ZIP ファイルではなくフォルダーです";
  }
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string message = source + ": " + zip_error_strerror(&error);
  zip_error_fini(&error);
  return message;
}

}  // namespace

std::optional<std::string> entryInTheWay(const std::string& source, const std::string& destination,
                                         const std::filesystem::path& kept) {
  int code = 0;
  Archive archive(openArchive(source, code));
  if (!archive) return std::nullopt;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, 0);
    std::optional<std::filesystem::path> target =
        name ? targetPath(destination, name) : std::nullopt;
    if (!target) continue;
    const auto [k, t] = std::mismatch(kept.begin(), kept.end(), target->begin(), target->end());
    const bool atOrBelow = k == kept.end();
    const bool above = t == target->end();
    if (atOrBelow || (above && !entryInfo(archive.get(), index, name).directory)) return name;
  }
  return std::nullopt;
}

Error unzipWithProgress(const std::string& source, const std::string& destination, Flush flush) {
  int code = 0;
  Archive archive(openArchive(source, code));
  if (!archive) return openFailure(source, code);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    printProgressBar(static_cast<double>(i) / static_cast<double>(count) * 100);
    if (Error error =
            extractEntry(archive.get(), static_cast<zip_uint64_t>(i), destination, flush)) {
      return error;
    }
  }
  printProgressBar(100);
  console::launcherOut("\n");
  return std::nullopt;
}

Error extractStaged(const std::string& source, const std::filesystem::path& staging) {
  std::error_code ec;
  platform::removeTree(staging, ec);
  if (ec) return "remove " + utf8FromPath(staging) + ": " + ec.message();
  // One flush of the file system afterwards costs far less than one per file.
  const bool whole = platform::canFlushFileSystem();
  Error error =
      unzipWithProgress(source, utf8FromPath(staging), whole ? Flush::none : Flush::eachFile);
  // An archive without entries made nothing to flush.
  std::error_code look;
  if (!error && whole &&
      platform::fileType(staging, look) != std::filesystem::file_type::not_found) {
    platform::flushFileSystem(staging, ec);
    if (ec) error = "flush " + utf8FromPath(staging) + ": " + ec.message();
  }
  if (error) platform::removeTree(staging, ec);
  return error;
}

void printProgressBar(double percent) {
  double cells = std::trunc(percent / 100 * barCells);
  // Out-of-range values draw an empty or a full bar.
  int filled = !(cells > 0) ? 0 : cells >= barCells ? barCells : static_cast<int>(cells);
  char number[32];
  std::snprintf(number, sizeof number, "%.1f", percent);
  console::launcherOut("\r[" + std::string(static_cast<std::size_t>(filled), '=') +
                       std::string(static_cast<std::size_t>(barCells - filled), ' ') + "] " +
                       number + "%");
}

}  // namespace launcher
