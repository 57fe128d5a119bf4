#include "fileio.hpp"

#include <gtest/gtest.h>

#include "process.hpp"

namespace {

using testsupport::TempDir;
using testsupport::writeFile;

TEST(ReadWholeFile, ReadsFilesAndRefusesWhatIsNotOne) {
  TempDir dir;
  const std::string big(200'000, 'x');
  writeFile(dir.path / "big", big);
  writeFile(dir.path / "empty", "");
  for (std::size_t spare : {std::size_t{0}, std::size_t{64}}) {
    std::error_code ec;
    auto content = readWholeFile((dir.path / "big").string(), ec, spare);
    ASSERT_TRUE(content) << ec.message();
    EXPECT_EQ(*content, big);
    EXPECT_GE(content->capacity() - content->size(), spare);
    content = readWholeFile((dir.path / "empty").string(), ec, spare);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, "");
    EXPECT_GE(content->capacity() - content->size(), spare);
  }
  for (const char* name : {"missing", "."}) {
    std::error_code ec;
    EXPECT_FALSE(readWholeFile((dir.path / name).string(), ec, 64)) << name;
    EXPECT_TRUE(ec) << name;
  }
}

// A string that held a longer file holds exactly the shorter one read next.
TEST(ReadWholeFile, ReusesTheRoomOfTheStringItReadsInto) {
  TempDir dir;
  writeFile(dir.path / "long", std::string(70'000, 'l'));
  writeFile(dir.path / "short", "short");
  std::string content;
  std::error_code ec;
  ASSERT_TRUE(readWholeFile((dir.path / "long").string(), content, ec, 64));
  EXPECT_EQ(content.size(), 70'000u);
  const std::size_t room = content.capacity();
  ASSERT_TRUE(readWholeFile((dir.path / "short").string(), content, ec, 64));
  EXPECT_EQ(content, "short");
  EXPECT_EQ(content.capacity(), room);
  EXPECT_FALSE(readWholeFile((dir.path / "missing").string(), content, ec, 64));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

}  // namespace
