/*
 * Checks reading a file in pieces. openFileBody gives a handle that knows the file's size, or
 * nothing and an error code; readFileBody then copies bytes from any offset, in any order, and
 * returns how many it got. Reaching the end gives a short count, not an error.
 */
#include "http/filebody.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "process.hpp"

namespace {

using testsupport::noise;
using testsupport::TempDir;
using testsupport::writeFile;

TEST(FileBody, ReadsAnyPieceOfItsFileAsOftenAsAsked) {
  TempDir dir;
  const std::string bytes = noise(300'000, 3);
  writeFile(dir.path / "entry", bytes);
  std::error_code ec;
  const auto file = http::openFileBody((dir.path / "entry").string(), ec);
  ASSERT_TRUE(file) << ec.message();
  EXPECT_EQ(file->size, bytes.size());
  struct Case {
    std::uint64_t offset;
    std::size_t size, read;
  } cases[] = {
      {0, 10, 10},      {299'990, 10, 10},     {299'995, 10, 5},      {300'000, 10, 0},
      {400'000, 10, 0}, {5, 262'144, 262'144}, {0, 300'000, 300'000}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    std::string into(c.size, '\0');
    EXPECT_EQ(http::readFileBody(*file, c.offset, into.data(), c.size, ec), c.read);
    EXPECT_FALSE(ec);
    // An offset past the end is brought back to the end, 400,000 to 300,000, because substr throws
    // beyond it.
    EXPECT_EQ(into.substr(0, c.read),
              bytes.substr(std::min<std::size_t>(c.offset, bytes.size()), c.read));
  }
}

TEST(FileBody, OpensRegularFilesOnly) {
  TempDir dir;
  writeFile(dir.path / "empty", "");
  std::error_code ec;
  const auto empty = http::openFileBody((dir.path / "empty").string(), ec);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size, 0u);

  struct Case {
    std::string name;
    std::errc error;
  } cases[] = {
      {"missing", std::errc::no_such_file_or_directory},
#ifndef _WIN32
      {"empty/below", std::errc::not_a_directory},
      {".", std::errc::is_a_directory},
      {"fifo", std::errc::invalid_argument},
#endif
  };
#ifndef _WIN32
  // Nothing opens the writing end, so a plain blocking open would hang here.
  ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0600), 0);
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An error left by the case before must not pass for this one's.
    ec.clear();
    EXPECT_FALSE(http::openFileBody((dir.path / c.name).string(), ec));
    EXPECT_EQ(ec, c.error) << ec.message();
  }
}

}  // namespace
