#include "launcher/userdata.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <functional>
#include <map>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

// Every file below dir with its content, and every directory as "name/".
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).generic_string();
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
  fs::path staging() const { return temp.path / "userdata.partial"; }
  fs::path aside() const { return temp.path / "userdata.old"; }
  fs::path archive() const { return temp.path / "player.zip"; }

  // Unpacks archive() into dir(), keeping the bar off the test's output.
  Error unpack() {
    Error error;
    output = captureOutput(
        [&] { error = launcher::unpackUserdata(utf8FromPath(archive()), dir()); }, console::flush);
    return error;
  }

  // Neither the staging directory nor old files set aside are left.
  void expectNoLeftovers() const {
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(aside()));
  }

  TempDir temp;
  std::string output;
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
    EXPECT_EQ(tree(box.dir()), previous);
    box.expectNoLeftovers();
    EXPECT_FALSE(fs::exists(box.temp.path / "x.json"));
  }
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

// Old files that cannot be removed (a folder the player made read-only) end
// the start with their error, the new files in place.
TEST(Userdata, OldFilesThatCannotBeRemovedAreAnError) {
#ifdef _WIN32
  GTEST_SKIP() << "a read-only folder is removed on Windows";
#else
  Box box;
  writeFile(box.dir() / "locked" / "f.json", "x");
  makeZip(box.archive(), {{"user.json", "{}"}});
  fs::permissions(box.dir() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const bool unpacked = unprivileged([&] { return !box.unpack(); });
  fs::permissions(box.aside() / "locked", fs::perms::owner_all);
  EXPECT_FALSE(unpacked);
  EXPECT_EQ(readFile(box.dir() / "user.json"), "{}");
  EXPECT_TRUE(fs::exists(box.aside() / "locked" / "f.json"));
#endif
}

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
