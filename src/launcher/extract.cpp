// ZIP extraction with a progress bar: entries checked, written and flushed.
#include "launcher/extract.hpp"

#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "base/samename.hpp"
#include "launcher/startup.hpp"
#include "launcher/startuptext.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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

// The one top folder that holds every entry of the archive and its
// user.json ("my-account/user.json"), as an account archive has it once
// unzipped and zipped again; a directory entry of that folder itself is part
// of it. Any other entry at the top (user.json itself, a file, another folder
// such as "__MACOSX/") means the archive is taken as it is.
std::optional<std::string> wrappingFolder(zip_t* archive) {
  std::optional<std::string> folder;
  bool userFile = false;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive, index, 0);
    if (!name) return std::nullopt;
    const CleanPath clean = cleanPath(name);
    if (clean.segments.empty() || clean.segments[0] == "..") return std::nullopt;
    if (folder && clean.segments[0] != *folder) return std::nullopt;
    folder = clean.segments[0];
    const bool directory = entryInfo(archive, index, name).directory;
    if (clean.segments.size() == 1 && !directory) return std::nullopt;
    if (clean.segments.size() == 2 && clean.segments[1] == "user.json" && !directory) {
      userFile = true;
    }
  }
  return userFile ? folder : std::nullopt;
}

// The name by which an entry is placed below the destination: without the
// wrapping folder, when the archive has one.
std::string placedName(const std::string& name, const std::optional<std::string>& folder) {
  if (!folder) return name;
  const CleanPath clean = cleanPath(name);
  std::string placed;
  for (std::size_t i = 1; i < clean.segments.size(); ++i) {
    if (i > 1) placed += '/';
    placed += clean.segments[i];
  }
  return placed;
}

// What to do about a fault of the archive itself, by where it came from.
std::string_view remedy(Origin origin) {
  return origin == Origin::player
             ? "アカウントのデータをもう一度ダウンロードして、その ZIP ファイルで起動してください"
             : "もう一度起動するとダウンロードし直します";
}

// An entry whose data cannot be read: the archive is damaged, or made in a
// way this program does not read (a password, another compression).
std::string unreadableEntry(const std::string& source, std::string_view name,
                            std::string_view cause, Origin origin) {
  return console::printable(source) + ": " +
         startup::playerText("ZIP ファイルの中の「" + console::printable(name) +
                                 "」を読めません。ファイルが壊れているか、パスワード付きなど"
                                 "このプログラムが読めない形式です",
                             remedy(origin), console::printable(name) + ": " + std::string(cause));
}

// A failed file operation on what the entry name becomes, named after the entry.
std::string writeFault(std::string_view doing, std::string_view name, const std::error_code& ec) {
  return startup::fileFault(doing, console::printable(name), ec);
}

// The archive being extracted and how its faults are told.
struct Job {
  zip_t* archive;
  // libzip's handles are not for two threads at once: the archive and the
  // data of its entries are read under this lock, the files written outside it.
  std::mutex& reading;
  const std::string& source;
  Origin origin;
  Flush flush;
  std::optional<std::string> folder;  // the wrapping folder left out of every target
};

// Copies the entry's data into fd. Reading to the end makes libzip compare the
// CRC-32; a mismatch shows up as a failed read.
Error copyEntry(const Job& job, zip_file_t* entry, int fd, const std::string& name) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    std::unique_lock lock(job.reading);
    zip_int64_t n = zip_fread(entry, buffer.data(), buffer.size());
    if (n < 0) return unreadableEntry(job.source, name, zip_file_strerror(entry), job.origin);
    lock.unlock();
    if (n == 0) return std::nullopt;
    std::error_code ec;
    platform::writeAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n)), ec);
    if (ec) return writeFault("write", name, ec);
  }
}

// Texts name the entry, never the folder it is written to, which may be a
// working folder of the program's. made is the folder that this thread last
// made or found for a file: the next file there goes in without asking again.
Error extractFile(const Job& job, zip_uint64_t index, const std::string& name,
                  const std::filesystem::path& target, unsigned mode, std::filesystem::path& made) {
  std::error_code ec;
  std::filesystem::path parent = target.parent_path();
  if (!parent.empty() && parent != made) {
    platform::makeDirectories(parent, 0777, ec);
    if (ec) return writeFault("mkdir", name, ec);
    made = parent;
  }
  // A file from an earlier start may be read-only, or a link: it is removed
  // (never followed) and written anew.
  int fd = platform::openNew(target, mode, ec);
  if (ec == std::errc::file_exists) {
    ec.clear();
    platform::removeFile(target, ec);
    if (ec) return writeFault("remove", name, ec);
    fd = platform::openTruncate(target, mode, false, ec);
  }
  if (fd < 0) return writeFault("open", name, ec);
  std::unique_lock lock(job.reading);
  EntryData entry(zip_fopen_index(job.archive, index, 0));
  Error error;
  if (!entry) error = unreadableEntry(job.source, name, zip_strerror(job.archive), job.origin);
  lock.unlock();
  if (entry) error = copyEntry(job, entry.get(), fd, name);
  lock.lock();
  entry.reset();
  lock.unlock();
  if (!error && job.flush == Flush::eachFile) {
    platform::flushFile(fd, ec);
    if (ec) error = writeFault("flush", name, ec);
  }
  // Some file systems report a failed write only when the file is closed.
  platform::closeFile(fd, ec);
  if (!error && ec) error = writeFault("close", name, ec);
  return error;
}

Error extractEntry(const Job& job, zip_uint64_t index, const std::string& destination,
                   std::filesystem::path& made) {
  std::unique_lock lock(job.reading);
  const char* rawName = zip_get_name(job.archive, index, 0);
  if (!rawName) {
    // Named by its place in the archive.
    std::string place = "#";
    place += std::to_string(index);
    return unreadableEntry(job.source, place, zip_strerror(job.archive), job.origin);
  }
  const std::string name = rawName;
  const EntryInfo info = entryInfo(job.archive, index, name);
  lock.unlock();
  std::optional<std::filesystem::path> target =
      targetPath(destination, placedName(name, job.folder));
  if (!target) {
    const std::string shown = console::printable(name);
    return console::printable(job.source) + ": " +
           startup::playerText(
               "ZIP ファイルの中に、展開先のフォルダーの外を指す名前「" + shown + "」があります",
               job.origin == Origin::player
                   ? "ダウンロードしたままのアカウントの ZIP ファイルを使ってください"
                   : remedy(job.origin),
               "entry \"" + shown + "\" leads outside");
  }
  if (info.directory) {
    std::error_code ignored;
    platform::makeDirectories(*target, 0777, ignored);
    return std::nullopt;
  }
  return extractFile(job, index, name, *target, info.mode, made);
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

// Why the system does not let the file at path be read; clear when it does.
// libzip keeps no reason of the system's ("Can't open file: Success").
std::error_code whyUnreadable(const std::filesystem::path& path) {
#ifdef _WIN32
  HANDLE file = CreateFileW(systemPath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return {static_cast<int>(GetLastError()), std::system_category()};
  }
  CloseHandle(file);
#else
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  ::close(fd);
#endif
  return {};
}

// Why the archive at source could not be opened. libzip tells a folder or a
// missing file apart from a damaged archive only by an errno that it does
// not always keep ("Read error: Success"), so the file system is asked.
std::string openFailure(const std::string& source, int code, Origin origin) {
  if (source.empty()) {
    return "ファイル名が空です。アカウントの ZIP ファイルの名前を指定してください";
  }
  const std::filesystem::path path = pathFromUtf8(source);
  const std::string shown = console::printable(source) + ": ";
  std::error_code ec;
  const std::filesystem::file_type type = platform::fileType(path, ec);
  if (type == std::filesystem::file_type::not_found) {
    return shown + "そのようなファイルはありません。ファイルの名前と場所を確かめてください";
  }
  if (type == std::filesystem::file_type::directory) {
    return shown +
           "ZIP ファイルではなくフォルダーです。アカウントの ZIP ファイルを指定してください";
  }
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  const std::string cause = zip_error_strerror(&error);
  zip_error_fini(&error);
  const std::error_code why =
      code == ZIP_ER_OPEN || code == ZIP_ER_READ ? whyUnreadable(path) : std::error_code();
  if (why) {
    switch (startup::troubleOf(why)) {
      case startup::FileTrouble::inUse:
        return shown + startup::playerText("ほかのプログラムがこのファイルを開いています",
                                           "ダウンロード中のブラウザーや展開ソフトなど、この"
                                           "ファイルを使っているプログラムを閉じてから、もう一度"
                                           "起動してください",
                                           why.message());
      case startup::FileTrouble::refused:
        return shown + startup::playerText("このファイルを読む権限がありません",
                                           "ファイルを自分のフォルダー (ドキュメントなど) に"
                                           "コピーして、そのファイルを指定してください",
                                           why.message());
      default:
        return shown + startup::playerText("このファイルを読めません",
                                           "ファイルをコピーし直してから、もう一度起動してください",
                                           why.message());
    }
  }
  return shown + startup::playerText(
                     "ZIP ファイルとして読めません。ダウンロードが途中で終わった"
                     "ファイルか、ZIP ではないファイルです",
                     remedy(origin), cause);
}

// Whether two entries of the archive land at one place, or one lands
// inside what another makes a file, names compared without regard to case:
// their order would then decide what is left, so they are extracted one
// after the other. Entries that do not land below destination are left to
// the extraction to report.
bool targetsMeet(const Job& job, const std::string& destination) {
  std::unordered_set<std::string> targets;
  std::unordered_set<std::string> folders;
  std::vector<std::string> files;
  const zip_int64_t count = zip_get_num_entries(job.archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(job.archive, index, 0);
    std::optional<std::filesystem::path> target =
        name ? targetPath(destination, placedName(name, job.folder)) : std::nullopt;
    if (!target) continue;
    std::string key = utf8FromPath(*target);
    for (char& c : key) {
      if (c == '\\') c = '/';
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!targets.insert(key).second) return true;
    if (!entryInfo(job.archive, index, name).directory) files.push_back(key);
    for (std::size_t slash = key.find('/', 1); slash != std::string::npos;
         slash = key.find('/', slash + 1)) {
      folders.insert(key.substr(0, slash));
    }
  }
  return std::any_of(files.begin(), files.end(),
                     [&](const std::string& file) { return folders.contains(file); });
}

// The entries of one extraction as the threads that extract them share
// them: each takes the next entry not taken; the first failure in the
// archive's order is the extraction's.
struct Progress {
  Progress(std::size_t count, HeldOutput* held) : extracted(count), held(held) {}
  std::atomic<std::size_t> next = 0;
  std::atomic<bool> failed = false;  // no more entries are taken
  std::mutex mutex;
  std::condition_variable settled;
  // Under mutex: which entries are written, and the first that failed.
  std::vector<char> extracted;
  std::size_t failedAt = std::numeric_limits<std::size_t>::max();
  Error failure;
  HeldOutput* held;  // where the bars go, and whether to stop
};

// Takes the next entry and extracts it; false when there was none to take.
// made is the calling thread's own, as extractFile has it.
bool extractNext(const Job& job, const std::string& destination, Progress& progress,
                 std::filesystem::path& made) {
  if (progress.failed) return false;
  const std::size_t index = progress.next++;
  if (index >= progress.extracted.size()) return false;
  // A stop ends the extraction as a failure of the next entry would.
  Error error =
      stopped(progress.held) ? Error("stopped") : extractEntry(job, index, destination, made);
  std::lock_guard lock(progress.mutex);
  if (!error) {
    progress.extracted[index] = 1;
  } else if (index < progress.failedAt) {
    progress.failedAt = index;
    progress.failure = std::move(error);
    progress.failed = true;
  }
  progress.settled.notify_one();
  return true;
}

// The bars drawn so far and how far the archive's entries are written
// without a gap.
struct Bars {
  std::size_t next = 0;
  std::size_t done = 0;
};

// Draws the bar of every entry whose predecessors are all written, as the
// entries come one after the other: the same bars as one thread draws. With
// toTheEnd, waits until the extraction is over: every entry written, or
// every entry before the one that failed.
void drawBars(Progress& progress, Bars& bars, bool toTheEnd = false) {
  const std::size_t count = progress.extracted.size();
  std::unique_lock lock(progress.mutex);
  for (;;) {
    while (bars.done < count && progress.extracted[bars.done]) ++bars.done;
    std::string text;
    for (; bars.next <= bars.done && bars.next < count; ++bars.next) {
      text += progressBar(static_cast<double>(bars.next) / static_cast<double>(count) * 100);
    }
    if (!text.empty()) {
      lock.unlock();
      writeOut(progress.held, text);
      lock.lock();
      continue;
    }
    if (!toTheEnd || bars.done == count || bars.done == progress.failedAt) return;
    progress.settled.wait(lock);
  }
}

}  // namespace

std::optional<std::string> entryInTheWay(const std::string& source, const std::string& destination,
                                         const std::filesystem::path& kept, bool ignoreCase) {
  int code = 0;
  Archive archive(openArchive(source, code));
  if (!archive) return std::nullopt;
  const std::optional<std::string> folder = wrappingFolder(archive.get());
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, 0);
    std::optional<std::filesystem::path> target =
        name ? targetPath(destination, placedName(name, folder)) : std::nullopt;
    if (!target) continue;
    const bool atOrBelow = pathBelow(*target, kept, ignoreCase).has_value();
    const bool above = pathBelow(kept, *target, ignoreCase).has_value();
    if (atOrBelow || (above && !entryInfo(archive.get(), index, name).directory)) return name;
  }
  return std::nullopt;
}

Error unzipWithProgress(const std::string& source, const std::string& destination, Flush flush,
                        Origin origin, unsigned threads, HeldOutput* held) {
  int code = 0;
  Archive archive(openArchive(source, code));
  if (!archive) return openFailure(source, code, origin);
  std::mutex reading;
  std::optional<std::string> folder =
      origin == Origin::player ? wrappingFolder(archive.get()) : std::nullopt;
  const Job job{archive.get(), reading, source, origin, flush, std::move(folder)};
  if (job.folder) {
    console::launcherErr("アーカイブの中身は「" + console::printable(*job.folder) +
                         "/」フォルダーの中にあるので、フォルダーの中身を展開します\n");
  }
  const auto count = static_cast<std::size_t>(zip_get_num_entries(archive.get(), 0));
  if (threads > 1 && (count < 2 || targetsMeet(job, destination))) threads = 1;
  Progress progress(count, held);
  std::vector<std::jthread> helpers;
  for (unsigned i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back([&] {
        std::filesystem::path made;
        while (extractNext(job, destination, progress, made)) {
        }
      });
    } catch (const std::system_error&) {
      // The threads that could be had do the work.
      break;
    }
  }
  Bars bars;
  std::filesystem::path made;
  do {
    drawBars(progress, bars);
  } while (extractNext(job, destination, progress, made));
  drawBars(progress, bars, true);
  helpers.clear();
  if (progress.failure) return progress.failure;
  writeOut(held, progressBar(100) + "\n");
  return std::nullopt;
}

Error extractStaged(const std::string& source, const std::filesystem::path& staging, Origin origin,
                    HeldOutput* held) {
  std::error_code ec;
  platform::removeTree(staging, ec);
  if (ec) return startup::fileFault("remove", utf8FromPath(staging), ec);
  // One flush of the file system afterwards costs far less than one per file.
  const bool whole = platform::canFlushFileSystem();
  // The certificate's key, which takes longer, is made while the player
  // archive is unpacked: that unpacking leaves it a processor of its own.
  // The database's takes longer than the key, and every processor.
  const unsigned processors = platform::processorsGiven();
  const unsigned threads = origin == Origin::player ? std::max(processors, 2u) - 1 : processors;
  Error error = unzipWithProgress(source, utf8FromPath(staging),
                                  whole ? Flush::none : Flush::eachFile, origin, threads, held);
  // An archive without entries made nothing to flush.
  std::error_code look;
  if (!error && whole &&
      platform::fileType(staging, look) != std::filesystem::file_type::not_found) {
    platform::flushFileSystem(staging, ec);
    if (ec) error = startup::fileFault("flush", utf8FromPath(staging), ec);
  }
  if (error) platform::removeTree(staging, ec);
  return error;
}

std::string progressBar(double percent) {
  double cells = std::trunc(percent / 100 * barCells);
  // Out-of-range values draw an empty or a full bar.
  int filled = !(cells > 0) ? 0 : cells >= barCells ? barCells : static_cast<int>(cells);
  char number[32];
  std::snprintf(number, sizeof number, "%.1f", percent);
  return "\r[" + std::string(static_cast<std::size_t>(filled), '=') +
         std::string(static_cast<std::size_t>(barCells - filled), ' ') + "] " + number + "%";
}

void printProgressBar(double percent) {
  console::launcherOut(progressBar(percent));
}

}  // namespace launcher
