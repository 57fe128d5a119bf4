/*
 * Checks the pure text step that turns a path and a base directory into an absolute Windows path
 * behind the extended prefix. Both come in as strings, so drives and shares need not exist and the
 * rows run on any platform. Windows does not tidy a path behind that prefix, so dots, doubled
 * separators and forward slashes have to be resolved beforehand. The tests cover a base on a
 * drive, on a share, and already extended.
 */
#include "base/pathtext.hpp"

#include <gtest/gtest.h>

namespace {

// Climbing stops at the root: the base lies five folders deep, and six steps up still give
// C:\x.zip. A drive without a backslash counts from the base if it is the base's drive, else from
// that drive's root, as E:player.zip shows. Paths already extended come back unchanged.
TEST(ExtendedPath, MakesEveryPathAbsoluteBehindThePrefix) {
  const std::wstring base = L"C:\\Users\\Ren\\Documents\\OneDrive - Home\\lumetra";
  const struct {
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {L"userdata\\user.json",
       L"\\\\?\\C:\\Users\\Ren\\Documents\\OneDrive - Home\\lumetra\\userdata\\user.json"},
      {L"./cache/jsondb.partial/db_ja/a.json",
       L"\\\\?\\C:\\Users\\Ren\\Documents\\OneDrive - Home\\lumetra\\cache\\jsondb.partial\\db_ja"
       L"\\a.json"},
      {L"cache\\\\js//app.js",
       L"\\\\?\\C:\\Users\\Ren\\Documents\\OneDrive - Home\\lumetra\\cache\\js\\app.js"},
      {L"..\\player.zip", L"\\\\?\\C:\\Users\\Ren\\Documents\\OneDrive - Home\\player.zip"},
      {L"..\\..\\..\\..\\..\\..\\x.zip", L"\\\\?\\C:\\x.zip"},
      {L".", L"\\\\?\\C:\\Users\\Ren\\Documents\\OneDrive - Home\\lumetra"},
      {L"D:\\exports\\my account.zip", L"\\\\?\\D:\\exports\\my account.zip"},
      {L"d:/exports/./old/../new.zip", L"\\\\?\\d:\\exports\\new.zip"},
      {L"C:\\", L"\\\\?\\C:\\"},
      {L"C:\\..", L"\\\\?\\C:\\"},
      {L"\\exports\\a.zip", L"\\\\?\\C:\\exports\\a.zip"},
      {L"C:player.zip", L"\\\\?\\C:\\Users\\Ren\\Documents\\OneDrive - Home\\lumetra\\player.zip"},
      {L"E:player.zip", L"\\\\?\\E:\\player.zip"},
      {L"\\\\nas\\share\\exports\\a.zip", L"\\\\?\\UNC\\nas\\share\\exports\\a.zip"},
      {L"//nas/share/../x.zip", L"\\\\?\\UNC\\nas\\share\\x.zip"},
      {L"\\\\?\\C:\\already\\there", L"\\\\?\\C:\\already\\there"},
      {L"\\\\?\\UNC\\nas\\share\\x", L"\\\\?\\UNC\\nas\\share\\x"},
  };
  for (const auto& c : cases) {
    // Narrowing character by character serves only the failure message and suits these ASCII
    // paths.
    EXPECT_EQ(extendedPath(base, c.path), c.expected) << std::string(c.path.begin(), c.path.end());
  }
}

// Server and share together act as the root, so three steps up from one folder deep stop at
// \\nas\games, and a leading backslash starts there too.
TEST(ExtendedPath, CountsFromAShareAndStaysOnIt) {
  const std::wstring base = L"\\\\nas\\games\\lumetra";
  EXPECT_EQ(extendedPath(base, L"cert\\key.pem"),
            L"\\\\?\\UNC\\nas\\games\\lumetra\\cert\\key.pem");
  EXPECT_EQ(extendedPath(base, L"..\\..\\..\\x"), L"\\\\?\\UNC\\nas\\games\\x");
  EXPECT_EQ(extendedPath(base, L"\\top.zip"), L"\\\\?\\UNC\\nas\\games\\top.zip");
}

// A program started through an extended path has its directory in that form.
TEST(ExtendedPath, TakesABaseInTheExtendedForm) {
  // The prefix must not be doubled, nor taken for a share on a server named "?". A path with its
  // own drive ignores the base.
  struct Case {
    std::wstring base;
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {L"\\\\?\\C:\\games\\lumetra", L"cert\\key.pem", L"\\\\?\\C:\\games\\lumetra\\cert\\key.pem"},
      {L"\\\\?\\C:\\games\\lumetra", L"..\\..\\..\\x", L"\\\\?\\C:\\x"},
      {L"\\\\?\\C:\\games\\lumetra", L"\\top.zip", L"\\\\?\\C:\\top.zip"},
      {L"\\\\?\\UNC\\nas\\games\\lumetra", L"userdata",
       L"\\\\?\\UNC\\nas\\games\\lumetra\\userdata"},
      {L"\\\\?\\UNC\\nas\\games\\lumetra", L"..\\..\\..\\x", L"\\\\?\\UNC\\nas\\games\\x"},
      {L"\\\\?\\UNC\\nas\\games\\lumetra", L"D:\\a.zip", L"\\\\?\\D:\\a.zip"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extendedPath(c.base, c.path), c.expected)
        << std::string(c.path.begin(), c.path.end());
  }
}

}  // namespace
