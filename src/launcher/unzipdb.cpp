// The ranking database: downloaded once, unpacked aside, renamed into place when whole.
#include "launcher/unzipdb.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/console.hpp"
#include "base/platform.hpp"
#include "fetch/httpclient.hpp"
#include "launcher/extract.hpp"
#include "launcher/startuptext.hpp"
#include "settings.hpp"

namespace launcher {
namespace {
constexpr const char* archivePath = "db_ja.zip";
constexpr const char* cacheDir = "./cache";
constexpr const char* databaseDir = "./cache/jsondb";
// The database is unpacked here and renamed to databaseDir only when whole:
// a start ended during the extraction leaves no databaseDir behind, so the
// next start downloads again instead of serving half a database.
constexpr const char* partialDir = "./cache/jsondb.partial";
// The player's text of a failed transfer from the mirror.
std::string downloadFault(httpclient::Failure failure, const std::string& cause) {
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

}  // namespace

bool progressDue(std::chrono::steady_clock::duration sinceLast) {
  return sinceLast > std::chrono::milliseconds(300);
}

Error downloadFileWithProgress(const std::string& path, const std::string& url) {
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
        std::error_code ec;
        platform::writeAll(fd, bytes, ec);
        if (ec) {
          stoppedHere = true;
          return startup::fileFault("write", path, ec);
        }
        received += static_cast<std::int64_t>(bytes.size());
        Clock::time_point now = Clock::now();
        if (progressDue(now - lastReport)) {
          printProgressBar(static_cast<double>(received) / static_cast<double>(total) * 100);
          lastReport = now;
        }
        return std::nullopt;
      }};
  httpclient::Failure failure = httpclient::Failure::none;
  Error error = httpclient::get(url, receiver, {}, &failure);
  if (error && !stoppedHere) error = downloadFault(failure, *error);
  if (fd >= 0) {
    std::error_code ec;
    platform::closeFile(fd, ec);
    if (ec && !error) error = startup::fileFault("close", path, ec);
  }
  if (error) return error;
  printProgressBar(100);
  console::launcherOut("\n");
  return std::nullopt;
}

namespace {

// Unpacks the downloaded archive into partialDir and moves it into place when
// complete and on the storage device, so that neither a failure nor a power
// cut can leave a databaseDir that is not whole. An archive without entries
// makes no databaseDir: the next start downloads again.
Error extractDatabase() {
  if (Error error = extractStaged(archivePath, partialDir, Origin::mirror)) return error;
  std::error_code look;
  if (platform::fileType(partialDir, look) == std::filesystem::file_type::not_found) {
    return std::nullopt;
  }
  std::error_code ec;
  platform::renameFile(partialDir, databaseDir, ec);
  if (ec) {
    Error error = startup::fileFault("rename", partialDir, ec);
    platform::removeTree(partialDir, ec);
    return error;
  }
  platform::flushDirectory(cacheDir, ec);
  if (ec) return startup::fileFault("flush", cacheDir, ec);
  return std::nullopt;
}

}  // namespace

Error unzipdb() {
  // Only a definite "does not exist" starts a download; anything else at that
  // path, or a failed look, counts as provisioned.
  std::error_code ec;
  if (platform::fileType(databaseDir, ec) != std::filesystem::file_type::not_found ||
      ec != std::errc::no_such_file_or_directory) {
    // A start ended between putting the database in place and removing the
    // archive left it behind.
    if (!ec) platform::removeFile(archivePath, ec);
    return std::nullopt;
  }

  console::launcherOut("ランキングデータダウンロード\n");
  if (Error error =
          downloadFileWithProgress(archivePath, std::string(settings::rankingArchiveUrl))) {
    return error;
  }
  console::launcherOut("ランキングデータデータ展開\n");
  Error result = extractDatabase();
  platform::removeFile(archivePath, ec);
  return result;
}

}  // namespace launcher
