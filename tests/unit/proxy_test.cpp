/*
 * Runs tables of text and time cases through the checks that stand between a requested path and
 * the proxy's cache and mirror, and through the test for showing progress. A remainder, the part
 * of a path below the cache, may be refused, recognised as a working place, or turned into a
 * mirror address. What a file system takes differently per platform is chosen here at compile
 * time, so one table serves them all. Each check prints its input, so a failing row names itself.
 */
#include "websv/proxy.hpp"

#include <gtest/gtest.h>

#include "base/pathtext.hpp"
#include "launcher/unzipdb.hpp"
#include "settings.hpp"

namespace {

// Slash and backslash both separate names here on every platform. A segment that is exactly ".."
// refuses the path without any counting of depth: "x\.." would only lead back to the top, yet it
// is refused, while "a..b/..c/d" passes.
TEST(CacheGuard, RefusesEveryWayOutOfTheCache) {
  struct Case {
    // The row with a NUL gives its length, 3, since a plain literal would end at "a" and test
    // nothing.
    std::string remainder;
    bool leaves;
  } cases[] = {
      {"js/react/bundle.js", false},
      {"..", true},
      {"../x", true},
      {"a/../../x", true},
      {"a\\..\\..\\x", true},
      {"..\\x", true},
      {"x\\..", true},
      {"a..b/..c/d", false},
      {std::string("a\0b", 3), true},
      {"jsondb/db_ja/x.json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(websv::leavesCache(c.remainder), c.leaves) << c.remainder;
}

// The cache's working places, however the path names them, hold no entry;
// names that only begin like them do.
TEST(CacheGuard, TheWorkingPlacesHoldNoEntries) {
#if defined(_WIN32) || defined(__APPLE__)
  const bool ignoresCase = true;
#else
  const bool ignoresCase = false;
#endif
#ifdef _WIN32
  const bool backslashSeparates = true;
#else
  // Here ".\.partial\x\address" is one long file name, not a path into the working place, so the
  // last row expects false.
  const bool backslashSeparates = false;
#endif
  // Empty and "." segments are skipped before the first real name is judged: "././/.partial/x"
  // comes down to ".partial". Deeper names don't count, so "img/.partial/x" is an entry. After
  // "jsondb.partial" a dot may follow, as in "jsondb.partial.2", but not a letter.
  struct Case {
    std::string remainder;
    bool working;
  } cases[] = {
      {".partial/0123456789abcdef/address", true},
      {".partial/0123456789abcdef/lock", true},
      {".partial", true},
      {".partial/", true},
      {"./.partial/x/address", true},
      {"/.partial/x", true},
      {"././/.partial/x", true},
      {"jsondb.partial/db_ja/x.json", true},
      {"jsondb.partial.2/db_ja/x.json", true},
      {"img/.partial/x", false},
      {".partialx/x", false},
      {"x.partial", false},
      {"jsondb.partialx/y", false},
      {"jsondb/db_ja/x.json", false},
      {"", false},
      {"./x", false},
      {".PARTIAL/x/lock", ignoresCase},
      {"JsonDB.Partial/x", ignoresCase},
      {".\\.partial\\x\\address", backslashSeparates},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(websv::inWorkingPlace(c.remainder), c.working) << c.remainder;
  }
}

// The part before the first dot decides, without case or trailing spaces: "CON .js" comes down to
// "CON". COM and LPT need one digit from 1 up, so "COM0", "COM10" and "LPT" are ordinary names.
TEST(CacheGuard, DeviceNamesAreRefusedOnWindows) {
  struct Case {
    std::string name;
    bool device;
  } cases[] = {
      {"CON", true},   {"con", true},      {"Nul.png", true},  {"aux.tar.gz", true},
      {"COM1", true},  {"lpt9.txt", true}, {"PRN ", true},     {"CON .js", true},
      {"COM0", false}, {"COM10", false},   {"CONSOLE", false}, {"icon.png", false},
      {"xcon", false}, {"", false},        {"LPT", false},     {"com1x", false},
  };
  for (const Case& c : cases) {
    // The name check itself answers alike on every platform; only its use in leavesCache depends
    // on Windows.
    EXPECT_EQ(namesWindowsDevice(c.name), c.device) << c.name;
#ifdef _WIN32
    EXPECT_EQ(websv::leavesCache("img/" + c.name), c.device) << c.name;
#else
    EXPECT_FALSE(websv::leavesCache("img/" + c.name)) << c.name;
#endif
  }
}

// Windows takes a name ending in a dot or a space, opened by its extended
// path, as it stands: the file made could not be opened by other programs.
TEST(CacheGuard, NamesEndingInADotOrASpaceAreRefusedOnWindows) {
  // Folder names count as well as the last one, hence "img./a.png". A dot or space at the start or
  // inside a name does no harm.
  struct Case {
    std::string remainder;
    bool refused;
  } cases[] = {
      {"img/a.png.", true},  {"img/a.png ", true},   {"img./a.png", true}, {"img /a.png", true},
      {"...", true},         {"a..b/..c/d..", true}, {"img/.a", false},    {"img/ a.png", false},
      {"img/a. png", false}, {"img/a .png", false},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(websv::leavesCache(c.remainder), c.refused) << c.remainder;
#else
    EXPECT_FALSE(websv::leavesCache(c.remainder)) << c.remainder;
#endif
  }
}

// Escapes already present stay as they are, neither decoded nor escaped twice, and "?" and "#"
// keep their meaning. Other bytes are escaped one by one, so a three-byte UTF-8 letter becomes
// three escapes. A "%" without two hex digits after it gives no address at all.
TEST(MirrorAddress, EscapesTheRemainderForTheWire) {
  const std::string base(settings::resourceBaseUrl);
  struct Case {
    std::string remainder;
    std::optional<std::string> address;
  } cases[] = {
      {"js/react/bundle.js", base + "js/react/bundle.js"},
      {"a b.png", base + "a%20b.png"},
      {"q?v=1 2#top", base + "q?v=1%202#top"},
      {"\xE3\x81\x82\\x", base + "%E3%81%82%5Cx"},
      {"c%41%2f", base + "c%41%2f"},
      {"k!$&'()*+,;=:@~-_.", base + "k!$&'()*+,;=:@~-_."},
      {"%zz", std::nullopt},
      {"end%4", std::nullopt},
      {"end%", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(websv::mirrorAddress(c.remainder), c.address) << c.remainder;
}

// The row one nanosecond past the limit fails if the time is cut to whole milliseconds before it
// is compared.
TEST(Progress, IsDueOnlyStrictlyAfter300Milliseconds) {
  using namespace std::chrono;
  struct Case {
    steady_clock::duration since;
    bool due;
  } cases[] = {{0ms, false}, {299ms, false}, {300ms, false}, {300ms + 1ns, true}, {2s, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(launcher::progressDue(c.since), c.due) << duration_cast<nanoseconds>(c.since).count();
  }
}

}  // namespace
