#include "launcher/archivename.hpp"

#include <gtest/gtest.h>

#include "base/pathtext.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

// A relative name counts from the folder started from, then from the
// program's; whatever lies at a place counts, a folder too.
TEST(ArchivePath, ARelativeNameIsFoundWhereTheProgramIsStartedFirst) {
  TempDir place;
  const fs::path started = place.path / "here";
  const fs::path program = place.path / "program";
  writeFile(started / "both.zip", "s");
  writeFile(program / "both.zip", "p");
  writeFile(program / "beside.zip", "p");
  writeFile(started / "dl" / "below.zip", "s");
  fs::create_directories(started / "folder");
  // A whole path, even to nothing, is left to the extraction to open.
  const std::string elsewhere = utf8FromPath(place.path / "nowhere" / "a.zip");
  struct Case {
    std::string name;
    fs::path started;
    std::optional<std::string> path;
  } cases[] = {
      {"both.zip", started, utf8FromPath(started / "both.zip")},
      {"dl/below.zip", started, utf8FromPath(started / "dl/below.zip")},
      {"folder", started, utf8FromPath(started / "folder")},
      {"../here/both.zip", started, utf8FromPath(started / "../here/both.zip")},
      {"beside.zip", started, "beside.zip"},
      {"both.zip", program, "both.zip"},
      {"both.zip", {}, "both.zip"},
      {"nowhere.zip", started, std::nullopt},
      {"nowhere.zip", {}, std::nullopt},
      {elsewhere, started, elsewhere},
      {"", started, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.started.string());
    EXPECT_EQ(launcher::archivePath(c.name, c.started, program), c.path);
  }
}

TEST(ArchivePath, TheMissingNameNamesEveryFolderLookedIn) {
  const std::string tail =
      "から数えて探しました。ファイルの場所を含めて指定するか、ZIP ファイルをプログラムの上に"
      "ドロップしてください";
  EXPECT_EQ(launcher::missingArchive("a.zip", "/home/p/dl", "/opt/game"),
            "a.zip: そのようなファイルはありません。名前は起動したフォルダー「/home/p/dl」と、"
            "プログラムのフォルダー「/opt/game」" +
                tail);
  EXPECT_EQ(
      launcher::missingArchive("a\x1b.zip", "/opt/game/", "/opt/game"),
      "a%1B.zip: そのようなファイルはありません。名前はプログラムのフォルダー「/opt/game」" + tail);
  EXPECT_EQ(
      launcher::missingArchive("a.zip", {}, "/opt/game"),
      "a.zip: そのようなファイルはありません。名前はプログラムのフォルダー「/opt/game」" + tail);
}

}  // namespace
