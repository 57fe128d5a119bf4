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

// Storage that held a longer file holds the shorter one read next, with the
// room asked for after it; files longer than the storage make it grow.
TEST(ReadFileInto, ReusesItsStorage) {
  TempDir dir;
  const std::string big(200'000, 'b');
  writeFile(dir.path / "big", big);
  writeFile(dir.path / "small", "small");
  writeFile(dir.path / "empty", "");
  std::string storage;
  std::error_code ec;
  const auto read = [&](const char* name) {
    const auto length = readFileInto((dir.path / name).string(), storage, ec, 64);
    if (!length) return std::string("(failed)");
    EXPECT_GE(storage.size() - *length, 64u) << name;
    return storage.substr(0, *length);
  };
  EXPECT_EQ(read("big"), big);
  EXPECT_EQ(read("small"), "small");
  EXPECT_EQ(read("empty"), "");
  EXPECT_EQ(read("missing"), "(failed)");
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(read("."), "(failed)");
#ifdef _WIN32
  // Windows refuses to open a directory as a file.
  EXPECT_EQ(ec, std::errc::permission_denied);
#else
  EXPECT_EQ(ec, std::errc::is_a_directory);
#endif
}

}  // namespace
