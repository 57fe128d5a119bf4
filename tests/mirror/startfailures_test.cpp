// Start-up failures as the player sees them: the exact bytes of standard
// output and standard error, for the archive, the start lock and the
// ranking database download.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "mirror.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

const std::string unpacking = "ユーザーデータ展開\n";
const std::string downloading = "ランキングデータダウンロード\n";
const std::string extracting = "ランキングデータデータ展開\n";

// Builds a bar as the console shows it; bar(0, "0.0") is a carriage return, 40 spaces in brackets
// and " 0.0%". The count must be from 0 to 40, since a negative length would turn into a huge one
// in the cast. The percentage is passed as text, so rounding in the program is checked and not
// repeated here.
std::string bar(int cells, const std::string& percent) {
  return "\r[" + std::string(static_cast<std::size_t>(cells), '=') +
         std::string(static_cast<std::size_t>(40 - cells), ' ') + "] " + percent + "%";
}

// The player archive extracted, then the download started.
const std::string extractedThenDownloading =
    unpacking + bar(0, "0.0") + bar(40, "100.0") + "\n" + downloading;

const std::string downloadAgain =
    "アカウントのデータをもう一度ダウンロードして、その ZIP ファイルで起動してください";

void playerArchive(const fs::path& dir) {
  makeZip(dir / "player.zip", {{"user.json", "{}"}});
}

// An archive whose one entry no longer matches its recorded CRC-32.
void damagedArchive(const fs::path& dir) {
  // The entry's text must stand uncompressed in the archive, because the next step looks for it in
  // the raw bytes. If it were not found, replace would throw.
  makeZip(dir / "player.zip", {{"data.json", "the original bytes", false, 0, -1, 0, true}});
  std::string bytes = readFile(dir / "player.zip");
  // Both words have 8 bytes, so the sizes and offsets recorded in the archive stay right and only
  // the checksum is wrong.
  bytes.replace(bytes.find("original"), 8, "ORIGINAL");
  writeFile(dir / "player.zip", bytes);
}

// Built once and kept as bytes, because the cut-off case needs the exact size for its expected
// message.
const std::string database = [] {
  TempDir dir;
  makeZip(dir.path / "a.zip", {{"db_ja/a.json", noise(3000, 7)}});
  return readFile(dir.path / "a.zip");
}();

TEST(StartFailures, SayWhatHappenedAndWhatToDoWithTheCauseAfterIt) {
  struct Case {
    std::string name;
    std::string argument;
    std::function<void(const fs::path&)> prepare;
    // "@" stands for the program's directory, "^" for the one it was started from.
    std::string output;
    bool database = true;                 // a ranking database in place
    std::function<void(Mirror&)> mirror;  // serves when given
  } cases[] = {
      {"an empty name", "", nullptr,
       unpacking +
           "\nerror:ファイル名が空です。アカウントの ZIP ファイルの名前を指定してください\n"},
      {"a missing archive, named relative to where it was started", "my-account.zip", nullptr,
       unpacking +
           "\nerror:my-account.zip: "
           "そのようなファイルはありません。名前は起動したフォルダー「^」と、"
           "プログラムのフォルダー「@」から数えて探しました。ファイルの場所を含めて指定するか、ZIP "
           "ファイルをプログラムの上にドロップしてください\n"},
      {"a missing archive named with its whole path", "/nowhere/my-account.zip", nullptr,
       unpacking + "\nerror:/nowhere/my-account.zip: そのようなファイルはありません。ファイルの名前"
                   "と場所を確かめてください\n"},
      {"a folder", "a-folder", [](const fs::path& dir) { fs::create_directory(dir / "a-folder"); },
       unpacking + "\nerror:a-folder: ZIP ファイルではなくフォルダーです。アカウントの ZIP ファイル"
                   "を指定してください\n"},
      {"no archive at all", "player.zip",
       [](const fs::path& dir) { writeFile(dir / "player.zip", "{\"name\":\"a json file\"}"); },
       unpacking +
           "\nerror:player.zip: ZIP ファイルとして読めません。ダウンロードが途中で終わった"
           "ファイルか、ZIP ではないファイルです。" +
           downloadAgain + " (Not a zip archive)\n"},
      {"a damaged archive", "player.zip", damagedArchive,
       unpacking + bar(0, "0.0") +
           "\nerror:player.zip: ZIP ファイルの中の「data.json」を読めません。ファイルが壊れているか"
           "、パスワード付きなどこのプログラムが読めない形式です。" +
           downloadAgain + " (data.json: CRC error)\n"},
      {"an entry leading out of userdata", "player.zip",
       [](const fs::path& dir) {
         makeZip(dir / "player.zip", {{"../x.json", "{}"}});
       },
       unpacking + bar(0, "0.0") +
           "\nerror:player.zip: ZIP ファイルの中に、展開先のフォルダーの外を指す名前「../x.json」が"
           "あります。ダウンロードしたままのアカウントの ZIP ファイルを使ってください (entry "
           "\"../x.json\" leads outside)\n"},
      {"a program folder that cannot be written", "player.zip",
       [](const fs::path& dir) {
         playerArchive(dir);
         fs::permissions(dir, fs::perms(0555));
       },
       "error:@: このフォルダーには書き込めません。プログラムをドキュメントなど自分のフォルダーに"
       "移してから起動してください (Permission denied)\n"},
      {"a lock file of another user's", "player.zip",
       [](const fs::path& dir) {
         playerArchive(dir);
         writeFile(dir / "lumetra-mypage.lock", "");
         fs::permissions(dir / "lumetra-mypage.lock", fs::perms::none);
       },
       "error:@/lumetra-mypage.lock: 起動の順番を決めるこのファイルを開けません。このファイルを消し"
       "てから、もう一度起動してください (Permission denied)\n"},
      {"a folder in place of the lock file", "player.zip",
       [](const fs::path& dir) {
         playerArchive(dir);
         fs::create_directory(dir / "lumetra-mypage.lock");
       },
       "error:@/lumetra-mypage.lock: 起動の順番を決めるこのファイルを開けません。このファイルを消し"
       "てから、もう一度起動してください (Is a directory)\n"},
      {"offline at the first start", "player.zip", playerArchive,
       extractedThenDownloading +
           "\nerror:"
           "ランキングデータのダウンロード元に接続できません。インターネットにつながっている"
           "か確かめてから、もう一度起動してください (Failed to connect to 127.0.0.1 port 18480 "
           "after N ms: Couldn't connect to server)\n",
       false},
      {"a mirror without the database", "player.zip", playerArchive,
       extractedThenDownloading +
           "\nerror:"
           "ランキングデータのダウンロード元がエラーを返しました。しばらくしてから、もう一度"
           "起動してください (mirror answered 404 for http://127.0.0.1:18480/lumetra/db_ja.zip)\n",
       false, [](Mirror&) {}},
      {"a download cut off", "player.zip", playerArchive,
       extractedThenDownloading +
           "\nerror:ランキングデータのダウンロードが途中で切れました。もう一度起動してください "
           "(transfer closed with " +
           std::to_string(database.size() - 100) + " bytes remaining to read)\n",
       false,
       [](Mirror& mirror) {
         mirror.put("db_ja.zip", database);
         mirror.rule("/lumetra/db_ja.zip", "cut 100");
       }},
      {"a database that is no archive", "player.zip", playerArchive,
       extractedThenDownloading + bar(40, "100.0") + "\n" + extracting +
           "\nerror:db_ja.zip: ZIP ファイルとして読めません。ダウンロードが途中で終わったファイルか"
           "、ZIP ではないファイルです。もう一度起動するとダウンロードし直します (Not a zip "
           "archive)\n",
       false, [](Mirror& mirror) { mirror.put("db_ja.zip", "<html>maintenance</html>"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Mirror> mirror;
    if (c.mirror) c.mirror(mirror.emplace());
    Program program({.args = {c.argument},
                     .prepare = c.prepare,
                     .waitForServer = false,
                     .presetRankingDatabase = c.database,
                     .unprivileged = true});
    EXPECT_EQ(program.wait(20s), 1);
    std::string expected = c.output;
    if (std::size_t at = expected.find('^'); at != std::string::npos) {
      expected.replace(at, 1, fs::canonical(program.caller()).string());
    }
    if (std::size_t at = expected.find('@'); at != std::string::npos) {
      expected.replace(at, 1, fs::canonical(program.dir()).string());
    }
    // How long a refused connection took.
    const std::string output =
        std::regex_replace(program.output(), std::regex("after [0-9]+ ms"), "after N ms");
    EXPECT_EQ(output, expected);
    EXPECT_EQ(program.errors(), "");
    if (c.database) {
      EXPECT_FALSE(fs::exists(program.dir() / "userdata"));
    }
    fs::permissions(program.dir(), fs::perms(0755));
  }
}

// Ctrl-C during a progress bar ends the bar's line, so that the shell's
// prompt starts on a line of its own; at the end of a line it adds nothing.
TEST(StartFailures, CtrlCLeavesNoLineOpen) {
  Mirror mirror;
  mirror.put("db_ja.zip", database);
  // Keeps the download running long enough for the signal to arrive in the middle of it.
  mirror.rule("/lumetra/db_ja.zip", "slow 100 100");
  Program downloading({.args = {"player.zip"},
                       .prepare = playerArchive,
                       .waitForServer = false,
                       .presetRankingDatabase = false});
  // The leading :: reaches the message constant, which the local Program of the same name hides.
  // Waiting for "\r[" makes sure that a bar is on the open line when the signal is sent.
  ASSERT_TRUE(downloading.waitForOutput(::downloading + "\r["));
  kill(downloading.pid(), SIGINT);
  // 128 plus the signal number is the shell's convention for a program ended by a signal: 130 for
  // SIGINT.
  EXPECT_EQ(downloading.wait(), 128 + SIGINT);
  const std::string shown = downloading.output();
  const std::string last = shown.substr(shown.find(::downloading) + ::downloading.size());
  EXPECT_TRUE(last.starts_with("\r[")) << last;
  // The newline follows the bar's percent sign directly, so the interrupt ends the line without
  // drawing or printing anything else.
  EXPECT_TRUE(last.ends_with("%\n")) << last;
  EXPECT_EQ(std::count(last.begin(), last.end(), '\n'), 1) << last;

  // With the default options the constructor waits for the server, so the address line is complete
  // when the signal is sent.
  Program serving({.args = {"player.zip"}, .prepare = playerArchive});
  kill(serving.pid(), SIGINT);
  EXPECT_EQ(serving.wait(), 128 + SIGINT);
  // The line with the port is still the last output, so the interrupt added no second newline.
  EXPECT_TRUE(serving.output().ends_with(std::to_string(serving.port()) + "\n"))
      << serving.output();
}

}  // namespace
