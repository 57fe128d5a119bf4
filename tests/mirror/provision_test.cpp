#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "launcher/unzipdb.hpp"
#include "mirror.hpp"
#include "process.hpp"
#include "settings.hpp"

namespace {

using namespace testsupport;

const std::string downloading = "ランキングデータダウンロード\n";
// The doubled データ is what the comparisons expect on the console, so this text and the program's
// message have to change together.
const std::string extracting = "ランキングデータデータ展開\n";
// Holds no newline, because a bar is redrawn in place after a carriage return. Tests that expect
// the line to be finished append "\n" themselves.
const std::string fullBar = "\r[" + std::string(40, '=') + "] 100.0%";

// The file lands in the mirror's root and is requested as /lumetra/db_ja.zip. Tests that need raw
// bytes instead of a valid archive use mirror.put.
void putArchive(Mirror& mirror, const std::vector<ZipEntry>& entries) {
  makeZip(mirror.root() / "db_ja.zip", entries);
}

// The db_ja/ prefix is kept on extraction, so notes.txt ends up as cache/jsondb/db_ja/notes.txt.
const std::vector<ZipEntry> database = {
    {"db_ja/monthly-score/monthly-score_2024_11_1.json", R"({"response":{"total":0}})"},
    {"db_ja/notes.txt", noise(3000, 1)},
};

// Options for a start that has a valid player archive but no ranking database, so that it has to
// download one. Pass waitForServer as false when the start is expected to fail or has to be
// watched while it is still working.
StartOptions downloadingStart(std::function<void(const fs::path&)> prepare = {},
                              bool waitForServer = true) {
  return {.args = {"player.zip"},
          .prepare =
              [prepare](const fs::path& dir) {
                // Made before the caller's prepare runs, so that prepare can rely on player.zip
                // being there or replace it.
                makeZip(dir / "player.zip", {{"user.json", "{}"}});
                // Calling an empty std::function throws, and the default argument is an empty one.
                if (prepare) prepare(dir);
              },
          .waitForServer = waitForServer,
          .presetRankingDatabase = false};
}

// What the console shows from the download message on.
std::string fromDownload(const std::string& output) {
  // Drops the unpacking of the player's archive, which draws bars of its own. Without a download
  // message the result is empty, so a following starts_with check fails instead of matching an
  // earlier bar.
  std::size_t at = output.find(downloading);
  return at == std::string::npos ? "" : output.substr(at);
}

// The same without progress bars: a transfer that has had bytes draws one
// whenever more than 300 ms have passed since the last, which a busy machine
// can take between the head and the first bytes, whatever the mirror sends.
std::string withoutBars(const std::string& shown) {
  static const std::regex bar(R"(\r\[[= ]{40}\] [0-9]+\.[0-9]%)");
  return std::regex_replace(shown, bar, "");
}

TEST(RankingDatabase, IsDownloadedExtractedAndTheArchiveRemoved) {
  Mirror mirror;
  putArchive(mirror, database);
  Program program(downloadingStart());
  std::string shown = fromDownload(program.output());
  // Only the beginning is compared, because extraction bars and the server's message follow. The
  // full bar comes straight after the message since so small a transfer ends before an
  // intermediate bar is due.
  EXPECT_TRUE(shown.starts_with(downloading + fullBar + "\n" + extracting)) << shown;
  EXPECT_EQ(mirror.requests(), std::vector<std::string>{"GET /lumetra/db_ja.zip"});
  for (const ZipEntry& entry : database) {
    EXPECT_EQ(readFile(program.dir() / "cache" / "jsondb" / entry.name), entry.data) << entry.name;
  }
  // symlink_status does not follow links, so even a dangling link left at this path would fail the
  // check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(program.dir() / "db_ja.zip")));
}

// What decides is that the path exists, not what it holds: an empty directory and a one-byte file
// both count as a database in place.
TEST(RankingDatabase, AnythingAtTheMarkerPathMeansNoRequestAtAll) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"empty directory", [](const fs::path& p) { fs::create_directories(p); }},
      {"plain file", [](const fs::path& p) { writeFile(p, "x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new mirror for each case, so that the request log starts empty.
    Mirror mirror;
    putArchive(mirror, database);
    // The archive that a start ended between the rename and its removal left.
    Program program(downloadingStart([&](const fs::path& dir) {
      c.make(dir / "cache/jsondb");
      // The argument is player.zip, so this file belongs to no one and has to go even though no
      // download takes place.
      writeFile(dir / "db_ja.zip", "left over");
    }));
    EXPECT_EQ(program.output().find(downloading), std::string::npos);
    EXPECT_TRUE(mirror.requests().empty());
    EXPECT_FALSE(fs::exists(program.dir() / "db_ja.zip"));
  }
}

// A player's archive named like the downloaded one is theirs: never removed
// as a leftover; a start that would download over it stops before it
// changes anything.
TEST(RankingDatabase, APlayersArchiveNamedLikeTheDownloadIsKept) {
  const std::string archive = [] {
    TempDir dir;
    makeZip(dir.path / "a.zip", {{"user.json", "{}"}});
    return readFile(dir.path / "a.zip");
  }();
  for (const bool provisioned : {true, false}) {
    SCOPED_TRACE(provisioned ? "database in place" : "database to download");
    Mirror mirror;
    putArchive(mirror, database);
    Program program({.args = {"db_ja.zip"},
                     .prepare =
                         [&](const fs::path& dir) {
                           writeFile(dir / "db_ja.zip", archive);
                           if (provisioned) fs::create_directories(dir / "cache" / "jsondb");
                         },
                     .waitForServer = provisioned,
                     .presetRankingDatabase = false});
    if (provisioned) {
      EXPECT_EQ(readFile(program.dir() / "userdata" / "user.json"), "{}");
    } else {
      EXPECT_EQ(program.wait(), 1);
      EXPECT_TRUE(program.output().starts_with(
          "error:db_ja.zip: アカウントの ZIP ファイルが、プログラムが起動のたびに書き換えたり"
          "消したりする場所（db_ja.zip）にあります。"))
          << program.output();
      EXPECT_FALSE(fs::exists(program.dir() / "userdata"));
      EXPECT_FALSE(fs::exists(program.dir() / "cert"));
    }
    EXPECT_TRUE(mirror.requests().empty());
    EXPECT_EQ(readFile(program.dir() / "db_ja.zip"), archive);
  }
}

// An archive without entries makes no database, so the next start in the
// same place downloads it again.
TEST(RankingDatabase, AnArchiveWithoutEntriesMakesNoDatabase) {
  Mirror mirror;
  // A zip file of nothing but its end record: the 4-byte signature and 18 zero bytes, 22 in all,
  // which give zero entries and no comment.
  mirror.put("db_ja.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  Program first(downloadingStart());
  const std::string shown = fromDownload(first.output());
  // The second full bar shows that extraction counts as complete with nothing to unpack, so the
  // absence of a database is not due to an error.
  EXPECT_TRUE(shown.starts_with(downloading + fullBar + "\n" + extracting + fullBar + "\n"))
      << shown;
  for (const char* name : {"cache/jsondb", "cache/jsondb.partial", "db_ja.zip"}) {
    EXPECT_FALSE(fs::exists(first.dir() / name)) << name;
  }
  first.stop();
  // Runs in the first start's directory and has no prepare, so it works with the player.zip made
  // there. The object first has to outlive it.
  Program next({.args = {"player.zip"}, .presetRankingDatabase = false, .home = first.dir()});
  EXPECT_NE(next.output().find(downloading), std::string::npos) << next.output();
  EXPECT_EQ(mirror.requests().size(), 2u);
  EXPECT_FALSE(fs::exists(next.dir() / "cache/jsondb"));
}

// Bars can only be drawn strictly more than 300 ms apart, so a download that
// took T can show fewer than T / 300 ms intermediate bars, however slow the
// machine; a download that keeps sending for over a second must show one.
TEST(RankingDatabase, ProgressBarsAreSparseAndEndAtOneHundred) {
  Mirror mirror;
  putArchive(mirror, {{"db_ja/big.bin", noise(24000, 2)}});
  mirror.rule("/lumetra/db_ja.zip", "slow 12 100");
  // Taken before the program starts and read again once its server is up, so the span contains the
  // whole transfer. A slow machine only loosens the limit checked at the end.
  auto started = std::chrono::steady_clock::now();
  Program program(downloadingStart());
  auto elapsed = std::chrono::steady_clock::now() - started;

  std::string shown = fromDownload(program.output());
  // The newline that ends the bar line directly precedes the extraction message, so searching for
  // both together cuts out exactly the bars.
  std::size_t end = shown.find("\n" + extracting);
  ASSERT_NE(end, std::string::npos) << shown;
  std::string bars = shown.substr(downloading.size(), end - downloading.size());
  std::vector<std::string> drawn;
  // Splits at the carriage returns. With "\r[a\r[b", the first pass finds the next one at 3 and
  // stores "[a"; the second finds none, stores "[b" and ends the loop.
  for (std::size_t at = 0; at < bars.size();) {
    ASSERT_EQ(bars[at], '\r') << bars;
    std::size_t next = bars.find('\r', at + 1);
    drawn.push_back(bars.substr(at + 1, next == std::string::npos ? next : next - at - 1));
    at = next == std::string::npos ? bars.size() : next;
  }
  // At least one intermediate bar and the final one.
  ASSERT_GE(drawn.size(), 2u) << bars;
  EXPECT_EQ("\r" + drawn.back(), fullBar);
  double previous = 0;
  for (const std::string& bar : drawn) {
    // A bar is "[", 40 cells, "]", a space and the number, so the bracket closes at index 41 and
    // the number begins at 43.
    ASSERT_TRUE(bar.starts_with('[') && bar.find(']') == 41 && bar.ends_with('%')) << bar;
    std::string cells = bar.substr(1, 40);
    std::size_t filled = static_cast<std::size_t>(std::count(cells.begin(), cells.end(), '='));
    // Rebuilding the cells from their count shows that the filled ones stand together at the left,
    // without gaps.
    EXPECT_EQ(cells, std::string(filled, '=') + std::string(40 - filled, ' ')) << bar;
    double percent = std::stod(bar.substr(43));
    // Equal values are allowed, since two bars can round to the same percentage.
    EXPECT_GE(percent, previous) << bar;
    EXPECT_LE(percent, 100.0) << bar;
    previous = percent;
  }
  // Each intermediate bar comes more than 300 ms after the one before (the
  // first more than 300 ms after the transfer began), so n of them need more
  // than n * 300 ms, which the whole start took at least.
  std::size_t intermediate = drawn.size() - 1;
  // Dividing two durations gives a whole number, rounded down: a start of 1250 ms allows at most 4
  // intermediate bars.
  EXPECT_LE(intermediate, static_cast<std::size_t>(elapsed / std::chrono::milliseconds(300)));
}

TEST(RankingDatabase, EachFailureLeavesTheArchiveAsItShould) {
  const std::string archive = [] {
    TempDir dir;
    makeZip(dir.path / "a.zip", database);
    return readFile(dir.path / "a.zip");
  }();
  enum class Left { nothing, directory, empty, first100, symlink };
  struct Case {
    std::string what;
    bool mirrorUp;
    std::string rule;  // for /lumetra/db_ja.zip
    std::string served;
    std::function<void(const fs::path&)> prepare;
    std::string error;  // the error line holds this
    Left left;
    std::size_t requests;
  } cases[] = {
      {"mirror unreachable", false, "", archive, {}, "127.0.0.1 port 18480", Left::nothing, 0},
      {"redirect loop",
       true,
       "redirect /lumetra/db_ja.zip",
       archive,
       {},
       "redirects",
       Left::nothing,
       11},
      // An error page is the error itself, and nothing is stored.
      {"mirror answers 404",
       true,
       "status 404 <html><body>no such file</body></html>",
       archive,
       {},
       "mirror answered 404 for http://127.0.0.1:18480/lumetra/db_ja.zip",
       Left::nothing,
       1},
      {"mirror answers 500",
       true,
       "status 500 busy",
       archive,
       {},
       "mirror answered 500 for http://127.0.0.1:18480/lumetra/db_ja.zip",
       Left::nothing,
       1},
      {"file cannot be created", true, "", archive,
       [](const fs::path& dir) { fs::create_directory(dir / "db_ja.zip"); },
       "open db_ja.zip: ", Left::directory, 1},
      {"chunked", true, "chunked", archive, {}, "Content-Length が不明です", Left::empty, 1},
      {"gzip coded", true, "gzip", archive, {}, "Content-Length が不明です", Left::empty, 1},
      {"length 0", true, "", "", {}, "Content-Length が不明です", Left::empty, 1},
      {"cut off over an older archive", true, "cut 100", archive,
       [](const fs::path& dir) { writeFile(dir / "db_ja.zip", std::string(5000, 'x')); },
       "bytes remaining to read", Left::first100, 1},
      {"a link in place of the archive is not written through", true, "", archive,
       [](const fs::path& dir) { fs::create_symlink("/dev/full", dir / "db_ja.zip"); },
       "open db_ja.zip: ", Left::symlink, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Mirror> mirror;
    if (c.mirrorUp) {
      mirror.emplace();
      mirror->put("db_ja.zip", c.served);
      if (!c.rule.empty()) mirror->rule("/lumetra/db_ja.zip", c.rule);
    }
    Program program(downloadingStart(c.prepare, false));
    EXPECT_EQ(program.wait(), 1);
    std::string shown = withoutBars(fromDownload(program.output()));
    EXPECT_TRUE(shown.starts_with(downloading + "\nerror:")) << shown;
    EXPECT_TRUE(shown.ends_with("\n")) << shown;
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 3) << shown;
    EXPECT_NE(shown.find(c.error), std::string::npos) << shown;
    EXPECT_EQ(mirror ? mirror->requests().size() : 0, c.requests);

    fs::path left = program.dir() / "db_ja.zip";
    switch (c.left) {
      case Left::nothing:
        EXPECT_FALSE(fs::exists(fs::symlink_status(left)));
        break;
      case Left::directory:
        EXPECT_TRUE(fs::is_empty(left));
        break;
      case Left::empty:
        EXPECT_EQ(readFile(left), "");
        break;
      case Left::first100:
        EXPECT_EQ(readFile(left), archive.substr(0, 100));
        break;
      case Left::symlink:
        EXPECT_TRUE(fs::is_symlink(left));
        break;
    }
    EXPECT_FALSE(fs::exists(program.dir() / "cache" / "jsondb"));
  }
}

TEST(RankingDatabase, AFailedWriteIsTheDownloadsError) {
  Mirror mirror;
  mirror.put("db_ja.zip", std::string(100000, 'z'));
  // /dev/full opens normally but refuses writes for lack of space, so the error has to come from
  // writing. A link to it at db_ja.zip would not do, as a start already fails to open that.
  Error error =
      launcher::downloadFileWithProgress("/dev/full", std::string(settings::rankingArchiveUrl));
  // Has to stop the test here, because the next line dereferences the error.
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("No space left on device"), std::string::npos) << *error;
}

TEST(RankingDatabase, AFailedExtractionLeavesNoDatabase) {
  Mirror mirror;
  // The first entry is valid and the second climbs one level up, which from the extraction
  // directory would be cache/outside.json.
  putArchive(mirror, {{"db_ja/a.json", "{}"}, {"../outside.json", "{}"}});
  Program program(downloadingStart({}, false));
  EXPECT_EQ(program.wait(), 1);
  EXPECT_FALSE(fs::exists(program.dir() / "cache/jsondb"));
  EXPECT_FALSE(fs::exists(program.dir() / "cache/jsondb.partial"));
  EXPECT_FALSE(fs::exists(program.dir() / "cache/outside.json"));
  EXPECT_FALSE(fs::exists(program.dir() / "db_ja.zip"));
}

// The database is fetched while the certificate's key is made, yet the
// console tells the steps in their order: the player's archive, the
// certificate, the database. A certificate that cannot be written ends the
// start at its place in that order, and the database that was on its way
// leaves nothing behind.
TEST(RankingDatabase, ShowsItsStepsAfterTheCertificateAndLeavesNothingWhenThatFails) {
  Mirror mirror;
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 3000; ++i) {
    entries.push_back({"db_ja/genre-score/genre-score_G" + std::to_string(i) + "_1.json", "{}"});
  }
  putArchive(mirror, entries);
  const std::string player =
      "ユーザーデータ展開\n\r[" + std::string(40, ' ') + "] 0.0%" + fullBar + "\n";
  for (bool certificateFails : {false, true}) {
    SCOPED_TRACE(certificateFails ? "the certificate fails" : "the certificate is written");
    Program program(downloadingStart(
        [&](const fs::path& dir) {
          if (certificateFails) writeFile(dir / "cert", "not a directory");
        },
        !certificateFails));
    if (!certificateFails) {
      EXPECT_TRUE(program.output().starts_with(player + downloading + fullBar + "\n" + extracting))
          << program.output();
      EXPECT_TRUE(fs::is_directory(program.dir() / "cache/jsondb"));
      continue;
    }
    EXPECT_EQ(program.wait(), 1);
    const std::string out = program.output();
    EXPECT_TRUE(out.starts_with(player + "error:mkdir ./cert: ")) << out;
    EXPECT_EQ(out.find("ランキングデータ"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n")) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
    for (const char* name : {"cache", "db_ja.zip"}) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(program.dir() / name))) << name;
    }
  }
}

// A start ended during the extraction, as by closing its console window:
// the next start in the same place downloads and extracts again.
TEST(RankingDatabase, AStartStoppedDuringExtractionIsDoneAgainByTheNext) {
  Mirror mirror;
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 5000; ++i) {
    entries.push_back({"db_ja/genre-score/genre-score_G" + std::to_string(i) + "_1.json", "{}"});
  }
  const std::string last = R"({"response":{"data":[{"k":"last"}],"from":1,"total":1}})";
  entries.push_back({"db_ja/genre-score/genre-score_LAST_1.json", last});
  putArchive(mirror, entries);

  TempDir left;  // what the first start left, for the next
  {
    Program first(downloadingStart({}, false));
    // The extraction runs ahead of its console lines, which wait for the
    // certificate: its working folder tells that it is under way.
    const fs::path partial = first.dir() / "cache/jsondb.partial";
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(partial) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(fs::exists(partial)) << first.output();
    first.stop();
    EXPECT_FALSE(fs::exists(first.dir() / "cache/jsondb"));
    fs::copy(first.dir(), left.path, fs::copy_options::recursive);
  }
  Program next(downloadingStart([&](const fs::path& dir) {
    for (const char* name : {"cache", "db_ja.zip"}) {
      if (fs::exists(left.path / name)) {
        fs::copy(left.path / name, dir / name, fs::copy_options::recursive);
      }
    }
  }));
  const std::string shown = fromDownload(next.output());
  EXPECT_TRUE(shown.starts_with(downloading + fullBar + "\n" + extracting)) << shown;
  EXPECT_EQ(mirror.requests().size(), 2u);
  EXPECT_FALSE(fs::exists(next.dir() / "cache/jsondb.partial"));
  EXPECT_FALSE(fs::exists(next.dir() / "db_ja.zip"));
  Response r = request(next.port(), "/mypage-web2/api/rankings/genre-score/LAST?page=1&max=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            R"({"response":{"data":[{"k":"last"}],"from":1,"lastPage":1,"perPage":1,"to":1,)"
            R"("total":1}})");
}

// Two starts in one directory at once (an archive dropped on the program
// twice): the second waits while the first downloads, then finds the database
// in place; both serve, each on its own port.
TEST(RankingDatabase, TwoStartsInOneDirectoryTakeTurns) {
  Mirror mirror;
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 300; ++i) {
    const std::string key = std::to_string(i);
    std::string chunk = R"({"response":{"data":[{"k":")";
    chunk += key;
    chunk += R"("}],"from":1,"total":1}})";
    entries.push_back({"db_ja/genre-score/genre-score_" + key + "_1.json", chunk});
  }
  putArchive(mirror, entries);
  // Slows the transfer down, so that the second start falls within the first one's download.
  mirror.rule("/lumetra/db_ja.zip", "slow 20 100");
  Program first(downloadingStart({}, false));
  // The first start must have reached its download before the second is launched, or it would be
  // open which of them downloads.
  ASSERT_TRUE(first.waitForOutput(downloading, 30s)) << first.output();
  Program second({.args = {"player.zip"},
                  .waitForServer = false,
                  .presetRankingDatabase = false,
                  .home = first.dir()});

  const std::string started = "サーバー起動成功: https://127.0.0.1:";
  std::vector<int> ports;
  for (Program* program : {&first, &second}) {
    ASSERT_TRUE(program->waitForOutput(started, 30s)) << program->output();
    const std::string out = program->output();
    ports.push_back(std::stoi(out.substr(out.find(started) + started.size())));
  }
  EXPECT_NE(ports[0], ports[1]);
  EXPECT_EQ(mirror.requests(), std::vector<std::string>{"GET /lumetra/db_ja.zip"});
  EXPECT_EQ(second.output().find(downloading), std::string::npos) << second.output();
  for (const ZipEntry& entry : entries) {
    ASSERT_EQ(readFile(first.dir() / "cache" / "jsondb" / entry.name), entry.data) << entry.name;
  }
  EXPECT_FALSE(fs::exists(first.dir() / "cache/jsondb.partial"));
  EXPECT_FALSE(fs::exists(first.dir() / "db_ja.zip"));
  for (int port : ports) {
    Response r = request(port, "/mypage-web2/api/rankings/genre-score/299?page=1&max=1");
    EXPECT_EQ(r.status, 200) << port;
    EXPECT_NE(r.body.find(R"({"k":"299"})"), std::string::npos) << r.body;
  }
}

}  // namespace
