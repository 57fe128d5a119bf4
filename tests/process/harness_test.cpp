#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

#include "mirror.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

// Descriptor number to what it refers to, for every descriptor of a process.
std::map<int, std::string> descriptors(pid_t pid) {
  std::map<int, std::string> found;
  const fs::path dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::error_code ec;
    found[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), ec);
  }
  return found;
}

// The program and the test mirror start as from a shell, with the standard
// streams alone: neither the harness's own descriptors nor any other of the
// test's (a file, a socket it holds) stay open in them.
TEST(Harness, ProgramsGetTheStandardStreamsAlone) {
  TempDir dir;
  writeFile(dir.path / "held", "");
  // Open across exec, as a test's sockets and files may be.
  const int held = open((dir.path / "held").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  Program program({.args = {"player.zip"}, .prepare = [](const fs::path& home) {
                     makeZip(home / "player.zip", {{"user.json", "{}"}});
                   }});
  Mirror mirror({.port = 0});
  close(held);

  const fs::path logs = program.caller().parent_path();
  const std::map<int, std::string> programs = descriptors(program.pid());
  EXPECT_EQ(programs.at(0), "/dev/null");
  EXPECT_EQ(programs.at(1), (logs / "stdout.txt").string());
  EXPECT_EQ(programs.at(2), (logs / "stderr.txt").string());
  const std::pair<std::string, std::map<int, std::string>> processes[] = {
      {"program", programs}, {"mirror", descriptors(mirror.pid())}};
  for (const auto& [name, found] : processes) {
    for (const auto& [fd, target] : found) {
      if (fd <= 2) continue;
      EXPECT_NE(target, (dir.path / "held").string()) << name << " " << fd;
      EXPECT_NE(target, "/dev/null") << name << " " << fd;
      EXPECT_FALSE(target.starts_with(logs.string())) << name << " " << fd << " " << target;
      EXPECT_FALSE(target.ends_with("/stdout") || target.ends_with("/stderr"))
          << name << " " << fd << " " << target;
    }
  }
}

}  // namespace
