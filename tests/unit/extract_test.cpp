#include "launcher/extract.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <zip.h>

#include <algorithm>
#include <functional>
#include <map>

#include "base/console.hpp"
#include "base/pathtext.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

// Everything the program writes to standard output while f runs.
std::string consoleOutput(const std::function<void()>& f) {
  return captureOutput(f, console::flush);
}

// The expected text of one drawing. It starts with a carriage return and has no line break, so
// successive drawings can be joined with +. filled must be 0 to 40: a negative count would become
// a huge size and make std::string throw.
std::string bar(int filled, const std::string& percent) {
  return "\r[" + std::string(filled, '=') + std::string(40 - filled, ' ') + "] " + percent + "%";
}

// Extracts archive into destination, keeping the bar off the test's output.
Error extract(const fs::path& archive, const fs::path& destination) {
  Error error;
  // The printed text is all consoleOutput hands back, so the error leaves the lambda by reference.
  consoleOutput([&] {
    error = launcher::unzipWithProgress(utf8FromPath(archive), utf8FromPath(destination));
  });
  return error;
}

// Mode bits as created, whatever the test runner's file-creation mask.
struct NoUmask {
  // umask can only be read by setting it, so this one call clears the mask and yields the old
  // value for the destructor. The mask belongs to the whole process; the destructor puts it back
  // even when an ASSERT leaves the test early.
  NoUmask() : previous(umask(0)) {}
  ~NoUmask() { umask(previous); }
  mode_t previous;
};

unsigned permissions(const fs::path& path) {
  struct stat info {};
#ifdef _WIN32
  // The C runtime has no lstat.
  EXPECT_EQ(stat(path.string().c_str(), &info), 0) << path;
#else
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
#endif
  // Drops the file type but keeps the set-user-ID, set-group-ID and sticky bits, so a setid bit
  // left on an extracted file makes the comparison with 0755 fail.
  return info.st_mode & 07777;
}

// Flips one bit of the CRC-32 recorded in the central directory for the only entry.
void corruptRecordedCrc(const fs::path& archive) {
  std::string bytes = readFile(archive);
  // The first match counts, so the entry's own data must not contain this signature.
  std::size_t central = bytes.find("PK\x01\x02");
  // A failing ASSERT leaves only this helper; the calling test runs on.
  ASSERT_NE(central, std::string::npos);
  // The CRC lies 16 bytes into the central header, after the signature, two versions, flags,
  // method, time and date. The data and the local header stay as they were.
  bytes[central + 16] ^= 0x01;
  writeFile(archive, bytes);
}

// A cell stands for 2.5 percent. The cell count is cut off while the number is rounded to one
// decimal: 2.49 gives 0.996 cells, so none, yet shows 2.5; 99.99 gives 39.996 cells, so 39, beside
// 100.0.
TEST(ProgressBar, FillsTheTruncatedShareOfFortyCells) {
  struct Case {
    double percent;
    int filled;
    std::string shown;
  } cases[] = {
      {0, 0, "0.0"},    {2.49, 0, "2.5"},     {2.5, 1, "2.5"},    {12.5, 5, "12.5"},
      {50, 20, "50.0"}, {99.99, 39, "100.0"}, {100, 40, "100.0"},
  };
  for (const Case& c : cases) {
    std::string out = consoleOutput([&] { launcher::printProgressBar(c.percent); });
    EXPECT_EQ(out, bar(c.filled, c.shown)) << c.percent;
    // The closing bracket has index 42, which is also the number of characters from index 1 up to
    // and including it: 40 cells and two brackets.
    EXPECT_EQ(out.substr(1, out.find("] ")).size(), 42u) << c.percent;  // "[" to "]"
  }
}

// Only the bar is held to 0 to 40 cells; the number beside it is printed as given.
TEST(ProgressBar, ValuesOutsideTheRangeDrawAnEmptyOrFullBar) {
  EXPECT_EQ(consoleOutput([] { launcher::printProgressBar(-5); }), bar(0, "-5.0"));
  EXPECT_EQ(consoleOutput([] { launcher::printProgressBar(250); }), bar(40, "250.0"));
}

// GoogleTest builds a new fixture for each test, so no test sees another's files. The two helpers
// only form paths; creating the destination is left to the extraction or to the test.
class Extraction : public ::testing::Test {
 protected:
  fs::path archive() const { return dir.path / "data.zip"; }
  fs::path out() const { return dir.path / "out"; }
  TempDir dir;
};

TEST_F(Extraction, EmptyArchiveDrawsOnlyTheFullBarAndCreatesNothing) {
  // The end-of-central-directory record alone: an archive without entries.
  writeFile(archive(), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  Error error;
  std::string output = consoleOutput(
      [&] { error = launcher::unzipWithProgress(utf8FromPath(archive()), utf8FromPath(out())); });
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(output, bar(40, "100.0") + "\n");
  EXPECT_FALSE(fs::exists(out()));
}

// The bar shows the entries finished so far out of the total, and the directory d/ counts as one:
// before the third of four entries it stands at 2/4, 50 percent, 20 cells. Comparing the whole
// output also shows that nothing else is printed.
TEST_F(Extraction, DrawsTheBarBeforeEveryEntryAndAtTheEnd) {
  makeZip(archive(), {{"a.json", "1"}, {"d/", "", true}, {"d/b.json", "2"}, {"c.json", "3"}});
  Error error;
  std::string output = consoleOutput(
      [&] { error = launcher::unzipWithProgress(utf8FromPath(archive()), utf8FromPath(out())); });
  EXPECT_EQ(error, std::nullopt);
  EXPECT_EQ(output, bar(0, "0.0") + bar(10, "25.0") + bar(20, "50.0") + bar(30, "75.0") +
                        bar(40, "100.0") + "\n");
}

TEST_F(Extraction, PlacesEveryEntryBelowTheDestination) {
  const std::string large(5000, 'x');  // compresses, so it is stored deflated
  // The last member asks for storing without compression, so top.json is read as plain bytes while
  // large.json has to be inflated.
  makeZip(archive(), {
                         {"top.json", "{}", false, 0, -1, 0, true},
                         {"a/b/c.json", "nested"},
                         {"/lead.json", "leading slash"},
                         {"x/./y/../z.json", "cleaned"},
                         {"empty/", "", true},
                         {"large.json", large},
                         {"blank.json", ""},
                     });
  ASSERT_EQ(extract(archive(), out()), std::nullopt);
  struct Expect {
    std::string path, content;
  } files[] = {
      {"top.json", "{}"},      {"a/b/c.json", "nested"}, {"lead.json", "leading slash"},
      {"x/z.json", "cleaned"}, {"large.json", large},    {"blank.json", ""},
  };
  for (const Expect& f : files) {
    EXPECT_TRUE(fs::is_regular_file(out() / f.path)) << f.path;
    EXPECT_EQ(readFile(out() / f.path), f.content) << f.path;
  }
  EXPECT_TRUE(fs::is_directory(out() / "empty"));
  // The name x/./y/../z.json is reduced to x/z.json, and the dropped y leaves no directory behind.
  EXPECT_FALSE(fs::exists(out() / "x" / "y"));
}

// The files are looked up by their expected names, so a name decoded wrongly shows as a missing
// file.
TEST_F(Extraction, FileNamesKeepTheCharactersOfTheEntryNames) {
  // The archive writer records the names as UTF-8.
  makeZip(archive(), {{"ユーザー.json", "1"}, {"dir/café.json", "2"}});
  ASSERT_EQ(extract(archive(), out()), std::nullopt);
  const fs::path user = out() / fs::path(u8"ユーザー.json");
  const fs::path cafe = out() / fs::path(u8"dir") / fs::path(u8"café.json");
  EXPECT_TRUE(fs::is_regular_file(user)) << user;
  EXPECT_EQ(readFile(user), "1");
  EXPECT_TRUE(fs::is_regular_file(cafe)) << cafe;
  EXPECT_EQ(readFile(cafe), "2");
}

TEST_F(Extraction, FileModesFollowTheCreatorSystem) {
  // Must stand before the extraction: a usual mask of 022 would turn the expected 0666 into 0644.
  NoUmask noUmask;
  struct Case {
    std::string name;
    int system;
    // Unix-like creators keep the file mode in the upper 16 bits, DOS-like ones a read-only flag
    // in bit 0. So 0x20 gives 0666 and 0x21 gives 0444, while 0106755 loses its setid bits 06000
    // and gives 0755.
    unsigned attributes;
    // The bits expected with an empty mask. Owner read is added where it is lacking: 0200 becomes
    // 0600 and 0044 becomes 0444.
    unsigned mode;
  } cases[] = {
      {"unix.json", ZIP_OPSYS_UNIX, 0100640u << 16, 0640},
      {"setid.json", ZIP_OPSYS_UNIX, 0106755u << 16, 0755},
      {"mac.json", ZIP_OPSYS_OS_X, 0100604u << 16, 0604},
      {"dos.json", ZIP_OPSYS_DOS, 0x20, 0666},
      {"dos-ro.json", ZIP_OPSYS_DOS, 0x21, 0444},
      {"ntfs-ro.json", ZIP_OPSYS_WINDOWS_NTFS, 0x01, 0444},
      {"vfat.json", ZIP_OPSYS_VFAT, 0x00, 0666},
      // Without permission bits of their own: 0666 less the mask.
      {"amiga.json", ZIP_OPSYS_AMIGA, 0xffffffffu, 0666},
      {"unix-none.json", ZIP_OPSYS_UNIX, 0100000u << 16, 0666},
      // The owner can always read.
      {"write-only.json", ZIP_OPSYS_UNIX, 0100200u << 16, 0600},
      {"others.json", ZIP_OPSYS_UNIX, 0100044u << 16, 0444},
  };
  std::vector<ZipEntry> entries;
  for (const Case& c : cases) entries.push_back({c.name, "{}", false, 0, c.system, c.attributes});
  makeZip(archive(), entries);
  ASSERT_EQ(extract(archive(), out()), std::nullopt);
  for (const Case& c : cases) {
    EXPECT_TRUE(fs::is_regular_file(out() / c.name)) << c.name;
#ifdef _WIN32
    // Windows keeps the owner's write bit alone, as the read-only flag.
    EXPECT_EQ(permissions(out() / c.name), (c.mode & 0200) ? 0666u : 0444u) << c.name;
#else
    EXPECT_EQ(permissions(out() / c.name), c.mode) << c.name;
#endif
  }
}

TEST_F(Extraction, RecordedDirectoryModesMakeDirectories) {
  NoUmask noUmask;
  // The first two names have no trailing slash, so only the recorded attributes mark them as
  // directories: type 040000 in the Unix mode, bit 0x10 for DOS. The third is marked by its name
  // and needs its parent made as well.
  makeZip(archive(), {
                         {"unix-dir", "", false, 0, ZIP_OPSYS_UNIX, 040700u << 16},
                         {"dos-dir", "", false, 0, ZIP_OPSYS_DOS, 0x10},
                         {"deep/er/", "", true},
                     });
  ASSERT_EQ(extract(archive(), out()), std::nullopt);
  for (const char* name : {"unix-dir", "dos-dir", "deep/er"}) {
    EXPECT_TRUE(fs::is_directory(out() / name)) << name;
  }
  // Directories are always made with 0777, whatever the entry records.
  EXPECT_EQ(permissions(out() / "unix-dir"), 0777u);
}

TEST_F(Extraction, SymbolicLinkEntriesBecomeFilesHoldingTheLinkText) {
  // The type bits 0120000 mark the entry as a symbolic link whose data is the path it points to.
  makeZip(archive(), {{"link.json", "../../outside.json", false, 0120777}});
  ASSERT_EQ(extract(archive(), out()), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(out() / "link.json"));
  EXPECT_EQ(readFile(out() / "link.json"), "../../outside.json");
}

TEST_F(Extraction, ExistingSymbolicLinkAtTheTargetIsReplacedNotWrittenThrough) {
  writeFile(dir.path / "outside.json", "untouched");
  fs::create_directories(out());
  // With an error code the call reports a refusal instead of throwing, which lets the test skip.
  std::error_code ec;
  fs::create_symlink(dir.path / "outside.json", out() / "a.json", ec);
  // The Windows runtime makes no symbolic links (nor do players' archives there).
  if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
  makeZip(archive(), {{"a.json", "replaced"}});
  ASSERT_EQ(extract(archive(), out()), std::nullopt);
  // Reading a.json would give "replaced" even if the data had gone through the link. Only this
  // check and the untouched outside.json tell the two apart.
  EXPECT_FALSE(fs::is_symlink(out() / "a.json"));
  EXPECT_EQ(readFile(out() / "a.json"), "replaced");
  EXPECT_EQ(readFile(dir.path / "outside.json"), "untouched");
}

// The failing entry is the second of three, so each case shows that the first file survives and
// the third is never reached. In the last case first.json already exists as a file where the
// second entry needs a directory.
TEST_F(Extraction, StopsAtTheFirstFailingEntryKeepingWhatWasWritten) {
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
    std::string message;  // part of the error
  } cases[] = {
      {"climbs out", {{"first.json", "1"}, {"../x.json", "2"}, {"last.json", "3"}}, "../x.json"},
      {"climbs out deeper",
       {{"first.json", "1"}, {"a/../../x.json", "2"}, {"last.json", "3"}},
       "a/../../x.json"},
      {"file in the way of a directory",
       {{"first.json", "1"}, {"first.json/x.json", "2"}, {"last.json", "3"}},
       "first.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory for each case, or first.json from the case before could pass for this one's.
    TempDir place;
    fs::path dest = place.path / "out";
    makeZip(place.path / "data.zip", c.entries);
    Error error;
    std::string output = consoleOutput([&] {
      error =
          launcher::unzipWithProgress(utf8FromPath(place.path / "data.zip"), utf8FromPath(dest));
    });
    ASSERT_NE(error, std::nullopt);
    EXPECT_NE(error->find(c.message), std::string::npos) << *error;
    EXPECT_EQ(readFile(dest / "first.json"), "1");
    EXPECT_FALSE(fs::exists(dest / "last.json"));
    // Both climbing names lead here: from out, ../x.json and a/../../x.json each end one level
    // above it.
    EXPECT_FALSE(fs::exists(place.path / "x.json"));
    // One bar before each entry that was begun: 0 of 3, then 1 of 3, which is 33.3 percent and
    // 13.3 cells, cut to 13.
    EXPECT_EQ(output, bar(0, "0.0") + bar(13, "33.3"));  // no full bar, no line break
  }
}

TEST_F(Extraction, RecordedCrcMismatchFails) {
  // The check has to hold whether the data is copied or inflated; 3000 equal bytes compress well,
  // so the second entry really is deflated.
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "stored" : "deflated");
    TempDir place;
    const std::string data = stored ? "stored data" : std::string(3000, 'd');
    makeZip(place.path / "data.zip", {{"entry.json", data, false, 0, -1, 0, stored}});
    corruptRecordedCrc(place.path / "data.zip");
    Error error = extract(place.path / "data.zip", place.path / "out");
    ASSERT_NE(error, std::nullopt);
    EXPECT_NE(error->find("CRC"), std::string::npos) << *error;
  }
}

TEST_F(Extraction, UnreadableArchiveFailsBeforeDrawingAnything) {
  writeFile(dir.path / "text.zip", "not an archive");
  for (const fs::path& source : {dir.path / "missing.zip", dir.path / "text.zip"}) {
    Error error;
    std::string output = consoleOutput(
        [&] { error = launcher::unzipWithProgress(utf8FromPath(source), utf8FromPath(out())); });
    EXPECT_NE(error, std::nullopt) << source;
    EXPECT_EQ(output, "") << source;
    EXPECT_FALSE(fs::exists(out()));
  }
}

TEST_F(Extraction, SecondRunOverwritesEntriesAndLeavesOtherFilesAlone) {
  // The first content is longer than the second, so a file overwritten without being cut would
  // keep its old tail and fail the comparison.
  makeZip(archive(), {{"a.json", "first version, longer"}, {"d/b.json", "first"}});
  ASSERT_EQ(extract(archive(), out()), std::nullopt);
  // Written between the runs, to show that the destination is not emptied first.
  writeFile(out() / "other.json", "mine");
  makeZip(archive(), {{"a.json", "second"}, {"d/b.json", "again"}});
  ASSERT_EQ(extract(archive(), out()), std::nullopt);
  EXPECT_EQ(readFile(out() / "a.json"), "second");
  EXPECT_EQ(readFile(out() / "d/b.json"), "again");
  EXPECT_EQ(readFile(out() / "other.json"), "mine");
}

// As a user without the right to write read-only files: read-only entries
// and entries without modes of their own extract again on every start, and
// what they hold can be read.
TEST_F(Extraction, ReadOnlyEntriesExtractAgainAndEveryEntryCanBeRead) {
  // Names and modes stay the same and only the content changes, so "second" in a file proves that
  // the second run wrote it.
  const auto entries = [](const std::string& version) {
    return std::vector<ZipEntry>{
        {"dos-ro.json", version, false, 0, ZIP_OPSYS_DOS, 0x01},
        {"unix-ro.json", version, false, 0, ZIP_OPSYS_UNIX, 0100444u << 16},
        {"amiga.json", version, false, 0, ZIP_OPSYS_AMIGA, 0},
    };
  };
  makeZip(archive(), entries("first"));
  // An Error counts as true when it holds a message, hence the early false after a failed first
  // run and the negation of the second.
  const bool extracted = unprivilegedThread([&] {
    if (extract(archive(), out())) return false;
    makeZip(archive(), entries("second"));
    return !extract(archive(), out());
  });
  EXPECT_TRUE(extracted);
  // Read back without privileges as well, since a privileged user could read the files whatever
  // their modes.
  for (const char* name : {"dos-ro.json", "unix-ro.json", "amiga.json"}) {
    EXPECT_TRUE(unprivilegedThread([&] { return readFile(out() / name) == "second"; })) << name;
  }
  // The umask is not cleared in this test, so only the absence of write bits is checked, not the
  // exact mode.
  EXPECT_EQ(permissions(out() / "dos-ro.json") & 0222, 0u);
}

// A player's archive whose entries all lie in one top folder holding
// user.json is taken from inside that folder, with one line on standard
// error; the mirror's archives and every other shape are taken as they are.
TEST_F(Extraction, TheAccountFolderZippedAgainIsTakenFromInsideForThePlayerOnly) {
  const std::string line =
      "アーカイブの中身は「my-account/」フォルダーの中にあるので、フォルダーの中身を展開します\n";
  struct Case {
    std::string what;
    std::vector<ZipEntry> entries;
    launcher::Origin origin;
    std::vector<std::string> files;  // below the destination
    bool told;
  } cases[] = {
      {"the player's",
       {{"my-account/", "", true}, {"my-account/user.json", "u"}, {"my-account/d/x.json", "x"}},
       launcher::Origin::player,
       {"d/x.json", "user.json"},
       true},
      {"names not clean",
       {{"/my-account/user.json", "u"}, {"./my-account//d/x.json", "x"}},
       launcher::Origin::player,
       {"d/x.json", "user.json"},
       true},
      {"the mirror's",
       {{"my-account/user.json", "u"}, {"my-account/d/x.json", "x"}},
       launcher::Origin::mirror,
       {"my-account/d/x.json", "my-account/user.json"},
       false},
      {"user.json deeper down",
       {{"my-account/d/user.json", "u"}, {"my-account/x.json", "x"}},
       launcher::Origin::player,
       {"my-account/d/user.json", "my-account/x.json"},
       false},
      {"user.json a folder",
       {{"my-account/user.json/", "", true}, {"my-account/x.json", "x"}},
       launcher::Origin::player,
       {"my-account/x.json"},
       false},
      {"a file named like the folder",
       {{"my-account", "f"}, {"my-account/user.json", "u"}},
       launcher::Origin::player,
       {},
       false},
      {"two top folders",
       {{"my-account/user.json", "u"}, {"other/x.json", "x"}},
       launcher::Origin::player,
       {"my-account/user.json", "other/x.json"},
       false},
      {"user.json at the top too",
       {{"user.json", "top"}, {"my-account/user.json", "u"}},
       launcher::Origin::player,
       {"my-account/user.json", "user.json"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir place;
    const fs::path source = place.path / "data.zip";
    const fs::path destination = place.path / "out";
    makeZip(source, c.entries);
    Error error;
    const std::string errors = captureErrors(
        [&] {
          consoleOutput([&] {
            error = launcher::unzipWithProgress(utf8FromPath(source), utf8FromPath(destination),
                                                launcher::Flush::none, c.origin);
          });
        },
        console::flush);
    std::vector<std::string> files;
    if (fs::exists(destination)) {
      for (const auto& entry : fs::recursive_directory_iterator(destination)) {
        if (entry.is_regular_file()) {
          files.push_back(entry.path().lexically_relative(destination).generic_string());
        }
      }
    }
    std::sort(files.begin(), files.end());
    if (c.files.empty()) {
      // A file where the folder goes: the folder's entries cannot be written.
      EXPECT_NE(error, std::nullopt);
    } else {
      EXPECT_EQ(error, std::nullopt);
      EXPECT_EQ(files, c.files);
    }
    EXPECT_EQ(errors, c.told ? line : "");
    if (c.told) {
      EXPECT_EQ(readFile(destination / "user.json"), "u");
    }
  }
}

// Every regular file below dir, by its path relative to dir, with its bytes.
std::map<std::string, std::string> filesBelow(const fs::path& dir) {
  std::map<std::string, std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().lexically_relative(dir).generic_string()] = readFile(entry.path());
    }
  }
  return files;
}

// What one extraction gave: its result, its console bars and the files it left.
struct Outcome {
  Error error;
  std::string output;
  std::map<std::string, std::string> files;
};

Outcome extractOn(unsigned threads, const fs::path& archive, const fs::path& destination) {
  Outcome outcome;
  outcome.output = consoleOutput([&] {
    outcome.error =
        launcher::unzipWithProgress(utf8FromPath(archive), utf8FromPath(destination),
                                    launcher::Flush::none, launcher::Origin::mirror, threads);
  });
  outcome.files = filesBelow(destination);
  return outcome;
}

// A database-like archive: files in several folders, some with directory
// entries of their own, one large enough to take several reads.
std::vector<ZipEntry> manyEntries(std::size_t count) {
  std::vector<ZipEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string folder = "db/" + std::to_string(i % 7);
    if (i < 7) entries.push_back({folder + "/", "", true});
    entries.push_back({folder + "/chunk_" + std::to_string(i) + ".json",
                       "{\"i\":" + std::to_string(i) + "}", false, 0, -1, 0, i % 3 == 0});
  }
  entries.push_back({"db/large.bin", noise(300'000, 7)});
  return entries;
}

TEST_F(Extraction, SeveralThreadsWriteExactlyTheArchiveAndDrawTheBarsOfOne) {
  const std::vector<ZipEntry> entries = manyEntries(400);
  makeZip(archive(), entries);
  std::map<std::string, std::string> expected;
  for (const ZipEntry& entry : entries) {
    if (!entry.directory) expected[entry.name] = entry.data;
  }
  const Outcome one = extractOn(1, archive(), dir.path / "one");
  ASSERT_EQ(one.error, std::nullopt);
  EXPECT_EQ(one.files, expected);
  for (unsigned threads : {2u, 8u}) {
    SCOPED_TRACE(threads);
    const Outcome several = extractOn(threads, archive(), dir.path / std::to_string(threads));
    EXPECT_EQ(several.error, std::nullopt);
    EXPECT_EQ(several.output, one.output);
    EXPECT_EQ(several.files, expected);
  }
}

// Flips one bit of the CRC-32 recorded in the central directory for the
// entry at index.
void corruptRecordedCrcAt(const fs::path& archive, std::size_t index) {
  std::string bytes = readFile(archive);
  std::size_t central = bytes.find("PK\x01\x02");
  for (std::size_t i = 0; i < index && central != std::string::npos; ++i) {
    central = bytes.find("PK\x01\x02", central + 4);
  }
  ASSERT_NE(central, std::string::npos);
  bytes[central + 16] ^= 0x01;
  writeFile(archive, bytes);
}

TEST_F(Extraction, OnSeveralThreadsTheFirstFailingEntryInTheArchiveIsTheError) {
  struct Case {
    std::string name;
    std::vector<std::size_t> damaged;  // entries whose recorded CRC-32 is wrong
    std::string climbing;              // an entry name leading outside, put after entry 300
    std::string message;               // part of the error
    bool largeFirst = false;           // a large entry, long to read, goes first
  } cases[] = {
      {"damaged data", {250}, "", "chunk_243.json"},
      {"two damaged", {390, 120}, "", "chunk_113.json"},
      {"a name leading outside after damaged data", {200}, "../out.json", "chunk_193.json"},
      {"a name leading outside", {}, "../out.json", "../out.json"},
      {"damaged data found last in a large first entry", {0, 30}, "", "big.bin", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir place;
    std::vector<ZipEntry> entries = manyEntries(400);
    if (!c.climbing.empty()) {
      entries.insert(entries.begin() + 301, {c.climbing, "outside"});
    }
    if (c.largeFirst) entries.insert(entries.begin(), {"big.bin", noise(8'000'000, 3)});
    makeZip(place.path / "data.zip", entries);
    for (std::size_t index : c.damaged) corruptRecordedCrcAt(place.path / "data.zip", index);
    const Outcome one = extractOn(1, place.path / "data.zip", place.path / "one");
    ASSERT_NE(one.error, std::nullopt);
    EXPECT_NE(one.error->find(c.message), std::string::npos) << *one.error;
    const Outcome several = extractOn(8, place.path / "data.zip", place.path / "several");
    EXPECT_EQ(several.error, one.error);
    EXPECT_EQ(several.output, one.output);
    EXPECT_FALSE(one.output.ends_with("\n"));
    EXPECT_FALSE(fs::exists(place.path / "out.json"));
  }
}

TEST_F(Extraction, EntriesThatMeetAreWrittenInTheArchivesOrderOnSeveralThreads) {
  struct Case {
    std::string name;
    std::vector<ZipEntry> entries;
  };
  // The same place twice, by names that clean to it: the later entry is what is left.
  const auto named = [](std::string name, int i) {
    name += std::to_string(i);
    name += ".json";
    return name;
  };
  std::vector<ZipEntry> twice;
  for (int i = 0; i < 200; ++i) {
    twice.push_back({named("f", i), "first"});
    twice.push_back({named("./f", i), "second"});
  }
  std::vector<ZipEntry> fileThenFolder = manyEntries(200);
  fileThenFolder.insert(fileThenFolder.begin() + 10, {"db/3/chunk_80.json/x.json", "below"});
  for (const Case& c :
       {Case{"one place twice", twice}, Case{"a file where a folder goes", fileThenFolder}}) {
    SCOPED_TRACE(c.name);
    TempDir place;
    makeZip(place.path / "data.zip", c.entries);
    const Outcome one = extractOn(1, place.path / "data.zip", place.path / "one");
    const Outcome several = extractOn(8, place.path / "data.zip", place.path / "several");
    EXPECT_EQ(several.error, one.error);
    EXPECT_EQ(several.output, one.output);
    EXPECT_EQ(several.files, one.files);
  }
}

}  // namespace
