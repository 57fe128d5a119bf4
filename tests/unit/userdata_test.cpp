#include "launcher/userdata.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <cerrno>
#include <functional>
#include <map>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "base/platform.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

// Every file below dir with its content, and every directory as "name/".
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().lexically_relative(dir).generic_string();
    if (entry.is_directory()) {
      found[name + "/"] = "";
    } else {
      found[name] = readFile(entry.path());
    }
  }
  return found;
}

// A program's directory with the player archive and userdata/ in it.
struct Box {
  fs::path dir() const { return temp.path / "userdata"; }
  fs::path staging() const { return temp.path / "lumetra-mypage.userdata-new"; }
  fs::path aside() const { return temp.path / "lumetra-mypage.userdata-old"; }
  fs::path archive() const { return temp.path / "player.zip"; }

  // Unpacks source (archive() by default) into dir(), keeping the bar and the
  // lines on standard error off the test's output.
  Error unpack(const fs::path& source = {}, bool ignoreCase = platform::namesIgnoreCase()) {
    Error error;
    errors = captureErrors(
        [&] {
          output = captureOutput(
              [&] {
                fs::path oldTree;
                error = launcher::unpackUserdata(utf8FromPath(source.empty() ? archive() : source),
                                                 dir(), oldTree, ignoreCase);
                if (!error) launcher::removeOldUserdata(oldTree);
              },
              console::flush);
        },
        console::flush);
    return error;
  }

  // None of the program's working folders is left.
  void expectNoLeftovers() const {
    for (const auto& entry : fs::directory_iterator(temp.path)) {
      EXPECT_FALSE(entry.path().filename().string().starts_with("lumetra-mypage.")) << entry.path();
    }
  }

  TempDir temp;
  std::string output;
  std::string errors;
};

const std::map<std::string, std::string> previous = {
    {"user.json", "{\"v\":1}"},
    {"user-mission.json", "old missions"},
    {"d/", ""},
    {"d/x.json", "old"},
};

void makePrevious(const fs::path& dir) {
  for (const auto& [name, content] : previous) {
    if (name.ends_with('/')) {
      fs::create_directories(dir / name);
    } else {
      writeFile(dir / name, content);
    }
  }
}

TEST(Userdata, ANewerArchiveWithFewerFilesLeavesNoOldFiles) {
  Box box;
  makeZip(box.archive(), {{"user.json", "{\"v\":1}"},
                          {"user-mission.json", "old missions"},
                          {"read-only.json", "ro", false, 0, ZIP_OPSYS_DOS, 0x01},
                          {"d/x.json", "old"}});
  ASSERT_EQ(box.unpack(), std::nullopt);
  makeZip(box.archive(), {{"user.json", "{\"v\":2}"}, {"e/y.json", "new"}});
  ASSERT_EQ(box.unpack(), std::nullopt);
  const std::map<std::string, std::string> expected = {
      {"user.json", "{\"v\":2}"}, {"e/", ""}, {"e/y.json", "new"}};
  EXPECT_EQ(tree(box.dir()), expected);
  box.expectNoLeftovers();
  // The console shows the bar of the extraction alone.
  EXPECT_EQ(box.output, "\r[" + std::string(40, ' ') + "] 0.0%\r[" + std::string(20, '=') +
                            std::string(20, ' ') + "] 50.0%\r[" + std::string(40, '=') +
                            "] 100.0%\n");
}

// The new tree is in place before the old one goes, which is left set
// aside for its own step: a start ended between the two loses nothing.
TEST(Userdata, TheOldTreeWaitsAsideUntilItIsRemoved) {
  Box box;
  makePrevious(box.dir());
  makeZip(box.archive(), {{"user.json", "{\"v\":2}"}});
  fs::path oldTree;
  ASSERT_EQ(launcher::unpackUserdata(utf8FromPath(box.archive()), box.dir(), oldTree),
            std::nullopt);
  EXPECT_EQ(tree(box.dir()), (std::map<std::string, std::string>{{"user.json", "{\"v\":2}"}}));
  EXPECT_EQ(oldTree, box.aside());
  EXPECT_EQ(tree(box.aside()), previous);
  launcher::removeOldUserdata(oldTree);
  EXPECT_EQ(tree(box.dir()), (std::map<std::string, std::string>{{"user.json", "{\"v\":2}"}}));
  box.expectNoLeftovers();
}

TEST(Userdata, AFailedExtractionLeavesThePreviousFilesAsTheyWere) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;
    std::string message;  // part of the error
  } cases[] = {
      {"not an archive", [](const fs::path& a) { writeFile(a, "no archive"); }, "player.zip"},
      {"missing archive", [](const fs::path&) {}, "player.zip"},
      {"entry climbing out",
       [](const fs::path& a) {
         makeZip(a, {{"user.json", "{}"}, {"../x.json", "{}"}});
       },
       "../x.json"},
      {"damaged entry",
       [](const fs::path& a) {
         makeZip(a, {{"user.json", "{}"}, {"z.json", "stored", false, 0, -1, 0, true}});
         // Flips a bit of the last entry's recorded CRC-32.
         std::string bytes = readFile(a);
         bytes[bytes.rfind("PK\x01\x02") + 16] ^= 0x01;
         writeFile(a, bytes);
       },
       "CRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    makePrevious(box.dir());
    c.make(box.archive());
    Error error = box.unpack();
    ASSERT_NE(error, std::nullopt);
    EXPECT_NE(error->find(c.message), std::string::npos) << *error;
    // The player reads of userdata, never of the program's working folders.
    EXPECT_EQ(error->find("lumetra-mypage."), std::string::npos) << *error;
    EXPECT_EQ(tree(box.dir()), previous);
    box.expectNoLeftovers();
    EXPECT_FALSE(fs::exists(box.temp.path / "x.json"));
  }
}

TEST(Userdata, ErrorsNameUserdata) {
#ifdef _WIN32
  GTEST_SKIP() << "read-only folders take new entries on Windows";
#else
  Box box;
  makePrevious(box.dir());
  makeZip(box.archive(), {{"user.json", "{}"}, {"../x.json", "{}"}});
  Error error = box.unpack();
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("(entry \"../x.json\" leads outside)"), std::string::npos) << *error;
  EXPECT_EQ(error->find("lumetra-mypage."), std::string::npos) << *error;
  // A program folder where nothing can be made.
  makeZip(box.archive(), {{"user.json", "{}"}});
  fs::permissions(box.temp.path, fs::perms(0555));
  unprivilegedThread([&] {
    error = box.unpack();
    return true;
  });
  fs::permissions(box.temp.path, fs::perms::owner_all);
  ASSERT_TRUE(error);
  EXPECT_NE(error->find(": Permission denied)"), std::string::npos) << *error;
  EXPECT_EQ(error->find("lumetra-mypage."), std::string::npos) << *error;
  EXPECT_EQ(tree(box.dir()), previous);
#endif
}

TEST(Userdata, AnArchiveWithoutEntriesLeavesNoDirectory) {
  Box box;
  makePrevious(box.dir());
  writeFile(box.archive(), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  ASSERT_EQ(box.unpack(), std::nullopt);
  EXPECT_EQ(box.output, "\r[" + std::string(40, '=') + "] 100.0%\n");
  EXPECT_FALSE(fs::exists(box.dir()));
  box.expectNoLeftovers();
}

// A start ended while userdata was being replaced: the next one finds the
// old files set aside, with or without the new ones in place, and a staging
// directory maybe. What it leaves shows even when its own archive is damaged.
TEST(Userdata, AReplacementFoundHalfDoneIsFinishedOrUndone) {
  const std::map<std::string, std::string> newer = {{"user.json", "newer"}};
  const std::map<std::string, std::string> older = {{"user.json", "older"}, {"o.json", "o"}};
  const std::map<std::string, std::string> unpacked = {{"user.json", "{\"v\":3}"}};
  struct Case {
    std::string what;
    bool inPlace, setAside, staged;
    bool damaged;                                 // the archive of this start
    std::map<std::string, std::string> expected;  // what dir holds afterwards
  } cases[] = {
      // Set aside, not yet replaced: the old files go back.
      {"set aside", false, true, false, true, older},
      {"set aside, staged", false, true, true, true, older},
      // Replaced, the old ones not yet (or not all) removed: they go.
      {"replaced", true, true, false, true, newer},
      // A staging directory alone is what an ended extraction leaves.
      {"staged", true, false, true, true, newer},
      {"staged, nothing in place", false, false, true, true, {}},
      {"set aside, archive whole", false, true, true, false, unpacked},
      {"replaced, archive whole", true, true, false, false, unpacked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    auto fill = [](const fs::path& d, const std::map<std::string, std::string>& files) {
      for (const auto& [name, content] : files) writeFile(d / name, content);
    };
    if (c.inPlace) fill(box.dir(), newer);
    if (c.setAside) fill(box.aside(), older);
    if (c.staged) fill(box.staging(), {{"user.json", "half"}});
    if (c.damaged) {
      writeFile(box.archive(), "no archive");
    } else {
      makeZip(box.archive(), {{"user.json", "{\"v\":3}"}});
    }
    EXPECT_EQ(box.unpack().has_value(), c.damaged);
    if (c.expected.empty()) {
      EXPECT_FALSE(fs::exists(box.dir()));
    } else {
      EXPECT_EQ(tree(box.dir()), c.expected);
    }
    box.expectNoLeftovers();
  }
}

// A replacement ended half done after an earlier start had to leave its old
// tree: the newest one set aside is the one that goes back.
TEST(Userdata, TheNewestTreeSetAsideIsTheOneThatGoesBack) {
  Box box;
  writeFile(box.aside() / "user.json", "left by an earlier start");
  writeFile(box.temp.path / "lumetra-mypage.userdata-old.1" / "user.json", "set aside");
  writeFile(box.archive(), "no archive");
  ASSERT_NE(box.unpack(), std::nullopt);
  EXPECT_EQ(tree(box.dir()), (std::map<std::string, std::string>{{"user.json", "set aside"}}));
  box.expectNoLeftovers();
}

// An old tree with a part this user cannot remove (a read-only folder, files
// an earlier start with sudo made) is left with one line; the start goes on,
// and every later one tries again.
TEST(Userdata, AnOldTreeThatCannotBeRemovedIsLeftWithOneLine) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only folder is removed on Windows";
#else
  Box box;
  writeFile(box.dir() / "locked" / "f.json", "x");
  makeZip(box.archive(), {{"user.json", "{}"}});
  fs::permissions(box.dir() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string line = console::leftoverLine(utf8FromPath(box.aside()), "Permission denied");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    EXPECT_TRUE(unprivilegedThread([&] { return !box.unpack(); }));
    EXPECT_EQ(tree(box.dir()), (std::map<std::string, std::string>{{"user.json", "{}"}}));
    EXPECT_EQ(readFile(box.aside() / "locked" / "f.json"), "x");
    EXPECT_EQ(box.errors, line);
    EXPECT_FALSE(fs::exists(box.temp.path / "lumetra-mypage.userdata-old.1"));
  }
  EXPECT_NE(line.find("（remove " + utf8FromPath(box.aside()) + ": Permission denied）\n"),
            std::string::npos)
      << line;
  // Removable again: the next start takes it away.
  fs::permissions(box.aside() / "locked", fs::perms::owner_all);
  ASSERT_EQ(box.unpack(), std::nullopt);
  EXPECT_EQ(box.errors, "");
  box.expectNoLeftovers();
#endif
}

// The archive named on the command line is never removed, moved or changed:
// inside userdata, it is at its place in the new tree too, byte for byte.
TEST(Userdata, TheArchiveIsKeptWhereverItLies) {
  const std::vector<ZipEntry> entries = {{"user.json", "{\"v\":1}"}, {"saves/x.json", "x"}};
  const std::map<std::string, std::string> unpacked = {
      {"user.json", "{\"v\":1}"}, {"saves/", ""}, {"saves/x.json", "x"}};
  struct Case {
    std::string what;
    std::string archive;                                     // where the archive file is made
    std::vector<std::pair<std::string, std::string>> links;  // link, its text
    std::string named;                                       // what the start is given
    std::vector<std::string> found;  // each holds the archive's bytes afterwards
  } cases[] = {
      {"inside userdata",
       "userdata/account.zip",
       {},
       "userdata/account.zip",
       {"userdata/account.zip"}},
      {"in a folder the archive also has",
       "userdata/saves/account.zip",
       {},
       "userdata/saves/account.zip",
       {"userdata/saves/account.zip"}},
      {"in a folder the archive has not",
       "userdata/old/account.zip",
       {},
       "userdata/old/account.zip",
       {"userdata/old/account.zip"}},
      {"named through a link",
       "userdata/account.zip",
       {{"mine.zip", "userdata/account.zip"}},
       "mine.zip",
       {"userdata/account.zip", "mine.zip"}},
      {"named through a linked folder",
       "userdata/account.zip",
       {{"data", "userdata"}},
       "data/account.zip",
       {"userdata/account.zip", "data/account.zip"}},
      {"a link in userdata to an archive outside",
       "outside.zip",
       {{"userdata/account.zip", "../outside.zip"}},
       "userdata/account.zip",
       {"userdata/account.zip", "outside.zip"}},
      {"named through a folder link inside userdata",
       "userdata/sub/account.zip",
       {{"userdata/link", "sub"}},
       "userdata/link/account.zip",
       {"userdata/sub/account.zip", "userdata/link/account.zip"}},
      {"named through two links inside userdata, one to a folder outside",
       "outside/account.zip",
       {{"userdata/a", "b"}, {"userdata/b", "../outside"}},
       "userdata/a/account.zip",
       {"userdata/a/account.zip", "outside/account.zip"}},
      {"userdata a link to a folder",
       "real/account.zip",
       {{"userdata", "real"}},
       "userdata/account.zip",
       {"userdata/account.zip", "real/account.zip"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
#ifdef _WIN32
    // Links need rights a player seldom has there; the real path is what counts.
    if (!c.links.empty()) continue;
#endif
    Box box;
    const fs::path root = box.temp.path;
    fs::create_directories((root / c.archive).parent_path());
    makeZip(root / c.archive, entries);
    const std::string bytes = readFile(root / c.archive);
    for (const auto& [link, text] : c.links) {
      fs::create_directories((root / link).parent_path());
      fs::create_symlink(text, root / link);
    }
    for (int start = 1; start <= 2; ++start) {
      SCOPED_TRACE(start);
      ASSERT_EQ(box.unpack(root / c.named), std::nullopt);
      for (const std::string& found : c.found) EXPECT_EQ(readFile(root / found), bytes) << found;
      for (const auto& [link, text] : c.links) {
        if (link != "userdata") {
          EXPECT_EQ(fs::read_symlink(root / link), text) << link;
        }
      }
      std::map<std::string, std::string> expected = unpacked;
      const std::string inside = c.found[0].substr(std::string("userdata/").size());
      // What lies behind a link to a folder is not listed.
      const fs::path folder = (root / c.found[0]).parent_path();
      if (folder == box.dir() || !fs::is_symlink(folder)) expected[inside] = bytes;
      if (const std::size_t slash = inside.rfind('/'); slash != std::string::npos) {
        expected[inside.substr(0, slash + 1)] = "";
      }
      // A link to a folder counts as a folder there.
      for (const auto& [link, text] : c.links) {
        if (link.starts_with("userdata/") && fs::is_directory(root / link)) {
          expected[link.substr(std::string("userdata/").size()) + "/"] = "";
        }
      }
      EXPECT_EQ(tree(box.dir()), expected);
      EXPECT_EQ(box.errors, "");
      box.expectNoLeftovers();
    }
    // The folder a link named userdata pointed to keeps what it held.
    if (c.archive.starts_with("real/")) {
      EXPECT_EQ(readFile(root / c.archive), bytes);
    }
  }
}

// An archive inside userdata that holds an entry at its own place there
// would replace itself: the start stops before it writes anything.
TEST(Userdata, AnEntryAtTheArchivesOwnPlaceStopsTheStart) {
  struct Case {
    std::string what;
    std::string place;  // below userdata
    std::vector<ZipEntry> entries;
    std::string entry;  // the one named
  } cases[] = {
      {"its own name",
       "account.zip",
       {{"user.json", "{}"}, {"account.zip", "other"}},
       "account.zip"},
      {"its own name, not clean",
       "account.zip",
       {{"a/../account.zip", "other"}},
       "a/../account.zip"},
      {"below its name", "account.zip", {{"account.zip/x.json", "x"}}, "account.zip/x.json"},
      {"its own name, inside the account folder zipped again",
       "account.zip",
       {{"my-account/user.json", "{}"}, {"my-account/account.zip", "other"}},
       "my-account/account.zip"},
      {"a file in place of its folder", "saves/account.zip", {{"saves", "file"}}, "saves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Box box;
    makePrevious(box.dir());
    fs::create_directories((box.dir() / c.place).parent_path());
    makeZip(box.dir() / c.place, c.entries);
    std::map<std::string, std::string> before = tree(box.dir());
    Error error = box.unpack(box.dir() / c.place);
    ASSERT_NE(error, std::nullopt);
    EXPECT_EQ(*error, "アーカイブの中に、アーカイブ自身と同じ場所（" +
                          utf8FromPath((box.dir() / c.place).make_preferred()) +
                          "）に展開されるファイルがあります。アーカイブを " +
                          utf8FromPath(box.dir()) + " の外に移してから起動してください（entry \"" +
                          c.entry + "\" takes the archive's own place）");
    EXPECT_EQ(box.output, "");
    EXPECT_EQ(tree(box.dir()), before);
    box.expectNoLeftovers();
  }
}

// Where names ignore case, an entry named like the archive's place in
// another case would write over it: it counts as that place. Where they do
// not, it is a file of its own beside the archive.
TEST(Userdata, WhereNamesIgnoreCaseAnEntryInAnotherCaseTakesTheArchivesPlace) {
  struct Case {
    std::string place;  // of the archive, below userdata
    std::string entry;
    bool sameIgnoringCase;
  } cases[] = {
      {"player.zip", "PLAYER.ZIP", true},
      {"Player.Zip", "pLAYER.zIP", true},
      {"saves/player.zip", "SAVES/Player.zip", true},
      {"saves/player.zip", "Saves", true},                      // a file where its folder goes
      {"\xEF\xBD\x90\xEF\xBD\x8C\xEF\xBD\x81\xEF\xBD\x99.zip",  // full-width "play"
       "\xEF\xBC\xB0\xEF\xBC\xAC\xEF\xBC\xA1\xEF\xBC\xB9.zip", true},
      {"\xC3\xA9t\xC3\xA9.zip", "\xC3\x89T\xC3\x89.ZIP", true},  // été, ÉTÉ
      {"\xD0\xB4\xD0\xB0.zip", "\xD0\x94\xD0\x90.zip", true},    // да, ДА
      {"\xCE\xB1.zip", "\xCE\x91.zip", true},                    // α, Α
      {"player.zip", "player.zip.bak", false},
      {"player.zip", "PLAYER.ZI", false},
      {"\xC3\xB7.zip", "\xC3\x97.zip", false},  // ÷ and × are no letters
  };
  for (const Case& c : cases) {
    for (const bool ignoreCase : {true, false}) {
      SCOPED_TRACE(c.place + " and " + c.entry + (ignoreCase ? ", case ignored" : ", exact"));
      // An exact comparison where the file system ignores case would let
      // the entry write over the archive.
      if (!ignoreCase && platform::namesIgnoreCase()) continue;
      Box box;
      makePrevious(box.dir());
      const fs::path archive = box.dir() / pathFromUtf8(c.place);
      fs::create_directories(archive.parent_path());
      makeZip(archive, {{"user.json", "{}"}, {c.entry, "the entry"}});
      const std::string bytes = readFile(archive);
      const std::map<std::string, std::string> before = tree(box.dir());
      Error error = box.unpack(archive, ignoreCase);
      EXPECT_EQ(readFile(archive), bytes);
      if (ignoreCase && c.sameIgnoringCase) {
        ASSERT_NE(error, std::nullopt);
        EXPECT_NE(error->find("（entry \"" + c.entry + "\" takes the archive's own place）"),
                  std::string::npos)
            << *error;
        EXPECT_EQ(tree(box.dir()), before);
      } else {
        ASSERT_EQ(error, std::nullopt) << *error;
        EXPECT_EQ(readFile(box.dir() / pathFromUtf8(c.entry)), "the entry");
      }
      box.expectNoLeftovers();
    }
  }
}

// Folders a player names as copies of userdata are theirs: no start removes
// or moves them, also one that finishes a replacement an ended start left.
TEST(Userdata, ThePlayersCopiesBesideUserdataAreLeftAlone) {
  const std::vector<std::string> copies = {"userdata.old", "userdata.partial", "userdata.bak",
                                           "userdata-old", "userdata (2)",     "userdata.old.1"};
  for (const bool halfDone : {false, true}) {
    SCOPED_TRACE(halfDone ? "after a replacement ended half done" : "a plain start");
    Box box;
    makePrevious(box.dir());
    for (const std::string& copy : copies) writeFile(box.temp.path / copy / "user.json", copy);
    if (halfDone) fs::rename(box.dir(), box.aside());
    makeZip(box.archive(), {{"user.json", "{\"v\":2}"}});
    ASSERT_EQ(box.unpack(), std::nullopt);
    for (const std::string& copy : copies) {
      EXPECT_EQ(tree(box.temp.path / copy),
                (std::map<std::string, std::string>{{"user.json", copy}}))
          << copy;
    }
    EXPECT_EQ(tree(box.dir()), (std::map<std::string, std::string>{{"user.json", "{\"v\":2}"}}));
    box.expectNoLeftovers();
  }
}

#ifndef _WIN32
// Where the file system does not flush directories the swap goes on without
// a word; where a flush fails it goes on with one line.
TEST(Userdata, AFailedDirectoryFlushIsNoFailedStart) {
  struct Case {
    int error;
    std::string errors;
  } cases[] = {{EINVAL, ""}, {EIO, "Input/output error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Box box;
    makePrevious(box.dir());
    makeZip(box.archive(), {{"user.json", "{}"}});
    failDirectoryFlushes(c.error);
    const Error error = box.unpack();
    failDirectoryFlushes(0);
    EXPECT_EQ(error, std::nullopt);
    EXPECT_EQ(box.errors, c.errors.empty()
                              ? ""
                              : "flush " + utf8FromPath(box.temp.path) + ": " + c.errors + "\n");
    EXPECT_EQ(tree(box.dir()), (std::map<std::string, std::string>{{"user.json", "{}"}}));
    box.expectNoLeftovers();
  }
}
#endif

TEST(UserFileHint, NamesWhatTheArchiveHoldsAtItsTop) {
  const std::string missing = "userdata/user.json がありません: ";
  struct Case {
    std::string what;
    std::vector<std::string> made;  // "name/" for a directory
    std::optional<std::string> hint;
  } cases[] = {
      {"user.json there", {"user.json", "my-account/"}, std::nullopt},
      {"one folder",
       {"my-account/", "my-account/user.json"},
       missing +
           "アーカイブの中身は「my-account/」フォルダーの中にあります。ダウンロードしたままのアー"
           "カイブを使うか、フォルダーの中のファイルを直接 ZIP にまとめてください。\n"},
      {"a few names",
       {"b.json", "a/", "Readme.txt"},
       missing + "アーカイブの一番上にあるのは「Readme.txt」「a/」「b.json」です。user.json "
                 "が一番上にあるアーカイブを使ってください。\n"},
      {"many names",
       {"1", "2", "3", "4", "5", "6", "7/"},
       missing + "アーカイブの一番上にあるのは「1」「2」「3」「4」「5」ほか 2 件です。user.json "
                 "が一番上にあるアーカイブを使ってください。\n"},
      {"names from outside are escaped",
       {"\xc2\x9b"
        "2Jevil\x7f/"},
       missing +
           "アーカイブの中身は「%C2%9B2Jevil%7F/」フォルダーの中にあります。ダウンロードしたままの"
           "アーカイブを使うか、フォルダーの中のファイルを直接 ZIP にまとめてください。\n"},
      {"a single file",
       {"data.json"},
       missing + "アーカイブの一番上にあるのは「data.json」です。user.json "
                 "が一番上にあるアーカイブを使ってください。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir place;
    const fs::path dir = place.path / "userdata";
    fs::create_directories(dir);
    for (const std::string& name : c.made) {
      if (name.ends_with('/')) {
        fs::create_directories(dir / pathFromUtf8(name));
      } else {
        writeFile(dir / pathFromUtf8(name), "{}");
      }
    }
    std::optional<std::string> hint = launcher::missingUserFileHint(dir);
    ASSERT_EQ(hint.has_value(), c.hint.has_value()) << hint.value_or("");
    if (hint) {
      EXPECT_EQ(hint->substr(hint->find("userdata/user.json")), *c.hint);
    }
  }
}

TEST(UserFileHint, AnArchiveWithoutEntriesLeftNoFolder) {
  TempDir place;
  EXPECT_EQ(launcher::missingUserFileHint(place.path / "userdata"),
            utf8FromPath(place.path / "userdata") +
                "/user.json がありません: アーカイブにファイルがありません。\n");
}

}  // namespace
