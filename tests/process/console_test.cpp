// A console that stops taking output (a terminal paused with Ctrl-S, a
// console window in selection mode) costs lines, never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using namespace testsupport;

TEST(Console, AStoppedConsoleHoldsNoRequestAndLaterShowsWhatItKeptInOrder) {
  Program program({.args = {"player.zip"},
                   .prepare =
                       [](const fs::path& dir) {
                         makeZip(dir / "player.zip", {{"user.json", "{}"}});
                       },
                   .pipedOutput = true});
  program.pauseOutput();

  // Lines of 50 kB each, far more than the pipe and the console's backlog hold.
  const std::string filler(50000, 'x');
  constexpr int printing = 64;
  Client client(program.port());
  for (int i = 0; i < printing; ++i) {
    Response r = client.request("/missing-" + std::to_string(i) + "-" + filler);
    ASSERT_TRUE(r.ok) << i << ": " << r.error;
    EXPECT_EQ(r.status, 404);
  }
  // A request that prints nothing is answered while the console still takes nothing.
  Response page = request(program.port(), "/mypage-web2/login");
  ASSERT_TRUE(page.ok) << page.error;
  EXPECT_EQ(page.status, 200);

  program.resumeOutput();
  // Lines reach the console in order: once the line of a last request is
  // there, so is everything before it.
  EXPECT_EQ(client.request("/last").status, 404);
  const std::string origin = LUMETRA_OFFICIAL_ORIGIN;
  ASSERT_TRUE(program.waitForOutput("[404] " + origin + "/last\n", 60s));

  const std::string prefix = "[404] " + origin + "/missing-";
  std::istringstream lines(program.output());
  std::string line;
  std::vector<int> shown;
  while (std::getline(lines, line)) {
    if (!line.starts_with(prefix)) continue;
    const std::size_t dash = line.find('-', prefix.size());
    ASSERT_NE(dash, std::string::npos) << line.substr(0, 80);
    EXPECT_EQ(line.substr(dash + 1), filler) << "a line cut or mixed with another";
    shown.push_back(std::stoi(line.substr(prefix.size(), dash - prefix.size())));
  }
  ASSERT_FALSE(shown.empty());
  EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end());

  // The lines that did not fit are counted on standard error.
  const std::string errors = program.errors();
  const std::string start = "console: ";
  ASSERT_TRUE(errors.starts_with(start)) << errors;
  std::size_t digits = 0;
  const unsigned long dropped = std::stoul(errors.substr(start.size()), &digits);
  EXPECT_EQ(errors.substr(start.size() + digits),
            std::string(dropped == 1 ? " line" : " lines") +
                " dropped while the console was not taking output\n");
  EXPECT_EQ(shown.size() + dropped, static_cast<std::size_t>(printing));
}

}  // namespace
