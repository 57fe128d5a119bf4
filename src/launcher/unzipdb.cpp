// The ranking database: downloaded once, unpacked aside, renamed into place when whole.
#include "launcher/unzipdb.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "fetch/httpclient.hpp"
#include "launcher/extract.hpp"
#include "launcher/startuptext.hpp"
#include "launcher/workplace.hpp"
#include "settings.hpp"

namespace launcher {
namespace {
constexpr const char* archivePath = "db_ja.zip";
constexpr const char* cacheDir = "./cache";
constexpr const char* databaseDir = "./cache/jsondb";
// The database is unpacked in cacheDir under this name and renamed to
// databaseDir only when whole: a start ended during the extraction leaves no
// databaseDir behind, so the next start downloads again instead of serving
// half a database.
constexpr const char* partialName = "jsondb.partial";

// Removes the downloaded archive; one that cannot be removed is a leftover.
void removeArchive() {
  std::error_code ec;
  platform::removeFile(archivePath, ec);
  if (ec) console::launcherErr(console::leftoverLine(archivePath, ec.message()));
}

// Whether the player's archive is the file at archivePath, or leads to it.
bool isArchivePath(const std::string& kept) {
  std::error_code ec;
  const std::vector<std::filesystem::path> own = platform::placesOf(archivePath, ec);
  if (own.empty()) return false;
  for (const std::filesystem::path& place : platform::placesOf(pathFromUtf8(kept), ec)) {
    if (std::find(own.begin(), own.end(), place) != own.end()) return true;
  }
  return false;
}

// Whether the database is to be downloaded: only a definite "does not exist"
// says so; anything else at its path, or a failed look (ec set), counts as
// provisioned.
bool databaseMissing(std::error_code& ec) {
  return platform::fileType(databaseDir, ec) == std::filesystem::file_type::not_found &&
         ec == std::errc::no_such_file_or_directory;
}

// Whether the host of url is a name that never resolves (RFC 2606): the
// build's placeholder, not a mirror.
bool placeholderHost(std::string_view url) {
  const std::size_t scheme = url.find("://");
  std::string_view host = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    host.remove_prefix(at + 1);
  }
  host = host.substr(0, host.find(':'));
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string lower;
  for (char c : host) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower == "invalid" || lower.ends_with(".invalid");
}

}  // namespace

std::string downloadFault(httpclient::Failure failure, const std::string& cause,
                          std::string_view url) {
  // No network can reach such a mirror: the player can do nothing but get
  // a program built with a real one.
  if (placeholderHost(url)) {
    return startup::playerText(
        "このプログラムは、接続できるランキングデータのダウンロード元を設定せずにビルドされて"
        "います",
        "ダウンロード元を設定してビルドしたプログラムを使ってください", cause);
  }
  switch (failure) {
    case httpclient::Failure::unreachable:
      return startup::playerText(
          "ランキングデータのダウンロード元に接続できません",
          "インターネットにつながっているか確かめてから、もう一度起動してください", cause);
    case httpclient::Failure::stalled:
      return startup::playerText("ランキングデータのダウンロードが止まったままになりました",
                                 "ネットワークを確かめてから、もう一度起動してください", cause);
    case httpclient::Failure::cut:
      return startup::playerText("ランキングデータのダウンロードが途中で切れました",
                                 "もう一度起動してください", cause);
    default:
      return startup::playerText("ランキングデータをダウンロードできません",
                                 "しばらくしてから、もう一度起動してください", cause);
  }
}

bool progressDue(std::chrono::steady_clock::duration sinceLast) {
  return sinceLast > std::chrono::milliseconds(300);
}

Error downloadFileWithProgress(const std::string& path, const std::string& url, HeldOutput* held) {
  using Clock = std::chrono::steady_clock;
  int fd = -1;
  std::int64_t total = 0;
  std::int64_t received = 0;
  Clock::time_point lastReport;
  bool stoppedHere = false;  // the error is one of the receiver's own texts below
  httpclient::Receiver receiver{
      .head = [&](const httpclient::Head& head) -> Error {
        stoppedHere = true;
        // An error page is no archive: nothing is stored.
        if (head.status < 200 || head.status > 299) {
          return startup::playerText(
              "ランキングデータのダウンロード元がエラーを返しました",
              "しばらくしてから、もう一度起動してください",
              "mirror answered " + std::to_string(head.status) + " for " + url);
        }
        std::error_code ec;
        fd = platform::openTruncate(path, 0666, true, ec);
        if (fd < 0) return startup::fileFault("open", path, ec);
        if (head.length <= 0) {
          return startup::playerText(
              "ランキングデータのダウンロード元がデータの大きさを"
              "知らせません",
              "しばらくしてから、もう一度起動してください", "Content-Length が不明です");
        }
        total = head.length;
        lastReport = Clock::now();
        stoppedHere = false;
        return std::nullopt;
      },
      .body = [&](std::string_view bytes) -> Error {
        if (stopped(held)) {
          stoppedHere = true;
          return "stopped";
        }
        std::error_code ec;
        platform::writeAll(fd, bytes, ec);
        if (ec) {
          stoppedHere = true;
          return startup::fileFault("write", path, ec);
        }
        received += static_cast<std::int64_t>(bytes.size());
        Clock::time_point now = Clock::now();
        if (progressDue(now - lastReport)) {
          writeOut(held,
                   progressBar(static_cast<double>(received) / static_cast<double>(total) * 100));
          lastReport = now;
        }
        return std::nullopt;
      }};
  httpclient::Failure failure = httpclient::Failure::none;
  Error error = httpclient::get(url, receiver, {}, &failure);
  if (error && !stoppedHere) error = downloadFault(failure, *error, url);
  if (fd >= 0) {
    std::error_code ec;
    platform::closeFile(fd, ec);
    if (ec && !error) error = startup::fileFault("close", path, ec);
  }
  if (error) return error;
  writeOut(held, progressBar(100) + "\n");
  return std::nullopt;
}

namespace {

// Unpacks the downloaded archive into partialDir and moves it into place when
// complete and on the storage device, so that neither a failure nor a power
// cut can leave a databaseDir that is not whole. An archive without entries
// makes no databaseDir: the next start downloads again.
Error extractDatabase(HeldOutput* held) {
  for (const std::filesystem::path& left : workingPlaces(cacheDir, partialName)) {
    removeLeftover(left);
  }
  const std::filesystem::path partialDir = freshPlace(cacheDir, partialName);
  if (Error error = extractStaged(archivePath, partialDir, Origin::mirror, held)) {
    return shownAs(error, partialDir, databaseDir);
  }
  std::error_code look;
  if (platform::fileType(partialDir, look) == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  std::error_code ec;
  if (!awaitRelease(held)) {
    platform::removeTree(partialDir, ec);
    return "stopped";
  }
  platform::renameFile(partialDir, databaseDir, ec);
  if (ec) {
    Error error = startup::fileFault("rename", databaseDir, ec);
    platform::removeTree(partialDir, ec);
    return error;
  }
  platform::flushDirectory(cacheDir);
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> downloadPath() {
  std::error_code ec;
  if (!databaseMissing(ec)) return std::nullopt;
  return archivePath;
}

std::vector<std::filesystem::path> extractionLeftovers() {
  std::error_code ec;
  if (!databaseMissing(ec)) return {};
  return workingPlaces(cacheDir, partialName);
}

Error unzipdb(const std::string& kept, HeldOutput* held) {
  std::error_code ec;
  if (!databaseMissing(ec)) {
    // A start ended between putting the database in place and removing the
    // archive left it behind.
    if (!ec && !isArchivePath(kept)) removeArchive();
    return std::nullopt;
  }

  std::error_code look;
  const bool cacheThere =
      platform::fileType(cacheDir, look) != std::filesystem::file_type::not_found;
  writeOut(held, "ランキングデータダウンロード\n");
  Error result =
      downloadFileWithProgress(archivePath, std::string(settings::rankingArchiveUrl), held);
  // A failed download is kept, to be downloaded over by the next start.
  const bool downloaded = !result;
  if (downloaded) {
    writeOut(held, "ランキングデータデータ展開\n");
    result = extractDatabase(held);
  }
  // A stopped start leaves nothing of its own behind.
  const bool stop = stopped(held);
  if (downloaded || stop) removeArchive();
  if (stop && !cacheThere) platform::removeTree(cacheDir, ec);
  return result;
}

}  // namespace launcher
