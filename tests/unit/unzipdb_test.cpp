#include "launcher/unzipdb.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "base/console.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

#ifdef __linux__
// A downloaded archive left beside a complete database that may not be
// removed (EPERM: marked immutable) is a leftover with its line; the start
// goes on.
TEST(RankingArchive, ALeftoverThatMayNotBeRemovedGetsItsLine) {
  TempDir dir;
  fs::create_directories(dir.path / "cache" / "jsondb");
  writeFile(dir.path / "db_ja.zip", "zip");
  if (!setImmutable(dir.path / "db_ja.zip", true)) {
    GTEST_SKIP() << "no immutable flag here: " << std::strerror(errno);
  }
  const fs::path here = fs::current_path();
  fs::current_path(dir.path);
  Error error;
  const std::string errors =
      captureErrors([&] { error = launcher::unzipdb("player.zip"); }, console::flush);
  fs::current_path(here);
  setImmutable(dir.path / "db_ja.zip", false);
  EXPECT_FALSE(error) << *error;
  EXPECT_EQ(
      errors,
      "db_ja.zip はもう使われませんが、削除できませんでした。削除するには、それを作ったユーザー"
      "（sudo で起動したときは管理者）の権限が必要です。次の起動でもまた削除を試みます"
      "（remove db_ja.zip: Operation not permitted）\n");
  EXPECT_EQ(readFile(dir.path / "db_ja.zip"), "zip");
}
#endif

}  // namespace
