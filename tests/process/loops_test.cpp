// The program's event loops follow the processors it may run on, not the
// machine's cores, and their threads are there from the start, whatever the
// load.
#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process.hpp"

namespace {

using namespace testsupport;

void prepare(const fs::path& dir) {
  makeZip(dir / "player.zip", {{"user.json", "{}"}});
}

std::vector<int> processorsOfThisThread() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  }
  return cpus;
}

// Runs on the calling thread alone; a process started meanwhile inherits it.
void runOn(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu : cpus) CPU_SET(cpu, &set);
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

// The program's threads that run an event loop, by their name.
int loopThreads(pid_t pid) {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    if (readFile(task.path() / "comm") == "lumetra-loop\n") ++count;
  }
  return count;
}

// Several clients at once, each with requests on a connection of its own.
void serveSeveral(int port) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 24; ++i) clients.push_back(std::make_unique<Client>(port));
  for (int round = 0; round < 3; ++round) {
    for (auto& client : clients) EXPECT_EQ(client->request("/mypage-web2/api/user").status, 200);
  }
}

TEST(Loops, OnePerProcessorGivenUpToThreeAndNoMoreUnderLoad) {
  const std::vector<int> given = processorsOfThisThread();
  struct Case {
    std::size_t processors;
    int loops;
  } cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 3}, {given.size(), std::min<int>(given.size(), 3)}};
  for (const Case& c : cases) {
    if (c.processors > given.size()) continue;
    SCOPED_TRACE(std::to_string(c.processors) + " processors");
    runOn({given.begin(), given.begin() + static_cast<std::ptrdiff_t>(c.processors)});
    Program program({.args = {"player.zip"}, .prepare = prepare});
    runOn(given);
    EXPECT_EQ(loopThreads(program.pid()), c.loops);
    serveSeveral(program.port());
    EXPECT_EQ(loopThreads(program.pid()), c.loops);
  }
}

}  // namespace
#endif
