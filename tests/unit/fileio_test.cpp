#include "base/fileio.hpp"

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

#ifndef _WIN32
// A file read again is read through the descriptor kept for it only while its
// path names it, unchanged: each reading sees what opening the path would.
TEST(ReadFileInto, ReadsWhatThePathNamesNow) {
  TempDir dir;
  const std::string path = (dir.path / "file").string();
  std::string storage;
  std::error_code ec;
  const auto read = [&] {
    ec.clear();
    const auto length = readFileInto(path, storage, ec);
    return length ? storage.substr(0, *length) : "(failed)";
  };
  writeFile(dir.path / "file", "first");
  EXPECT_EQ(read(), "first");
  EXPECT_EQ(read(), "first");
  // Written in place: the same file, read anew.
  writeFile(dir.path / "file", "second, longer");
  EXPECT_EQ(read(), "second, longer");
  // Replaced by another file.
  writeFile(dir.path / "other", "third");
  std::filesystem::rename(dir.path / "other", dir.path / "file");
  EXPECT_EQ(read(), "third");
  std::filesystem::remove(dir.path / "file");
  EXPECT_EQ(read(), "(failed)");
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  std::filesystem::create_directory(dir.path / "file");
  EXPECT_EQ(read(), "(failed)");
  EXPECT_EQ(ec, std::errc::is_a_directory);
  std::filesystem::remove(dir.path / "file");
  writeFile(dir.path / "file", "fourth");
  EXPECT_EQ(read(), "fourth");
  // Made unreadable after it was read: refused as an open would be.
  std::filesystem::permissions(dir.path / "file", std::filesystem::perms::none);
  EXPECT_TRUE(testsupport::unprivileged(
      [&] { return read() == "(failed)" && ec == std::errc::permission_denied; }));
}
#endif

// Absence is the file, or a directory on its path, not being there, or a name
// that no file can have; whatever else stops the reading is no absence.
TEST(IsAbsence, TellsAFileThatIsNotThereFromOneThatCannotBeRead) {
  TempDir dir;
  writeFile(dir.path / "file", "x");
  std::filesystem::create_directory(dir.path / "dir");
  const struct {
    std::string name;
    bool absent;
  } paths[] = {
      {"missing", true},
      {"missing-dir/file", true},
      {"file/below", true},           // a file where a directory would be
      {std::string(300, 'n'), true},  // longer than any name may be
      {"dir", false},
  };
  for (const auto& c : paths) {
    std::error_code ec;
    EXPECT_FALSE(readWholeFile((dir.path / c.name).string(), ec));
    EXPECT_EQ(isAbsence(ec), c.absent) << c.name.substr(0, 20) << ": " << ec.message();
  }
  const struct {
    std::errc error;
    bool absent;
  } errors[] = {
      {std::errc::no_such_file_or_directory, true},
      {std::errc::not_a_directory, true},
      {std::errc::filename_too_long, true},
      {std::errc::illegal_byte_sequence, true},
      {std::errc::invalid_argument, true},
      {std::errc::too_many_files_open, false},
      {std::errc::too_many_files_open_in_system, false},
      {std::errc::not_enough_memory, false},
      {std::errc::io_error, false},
      {std::errc::permission_denied, false},
      {std::errc::is_a_directory, false},
  };
  for (const auto& c : errors) {
    const std::error_code ec = std::make_error_code(c.error);
    EXPECT_EQ(isAbsence(ec), c.absent) << ec.message();
  }
#ifndef _WIN32
  // A file that is there but may not be read.
  std::filesystem::permissions(dir.path / "file", std::filesystem::perms::none);
  EXPECT_TRUE(testsupport::unprivileged([&] {
    std::error_code ec;
    return !readWholeFile((dir.path / "file").string(), ec) && ec == std::errc::permission_denied &&
           !isAbsence(ec);
  }));
#endif
}

}  // namespace
