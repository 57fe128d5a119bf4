#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "process.hpp"

namespace {

using namespace testsupport;

// Holds a listening socket on every local address of port; -1 when it is taken.
int holdPort(int port) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0, on = 1;
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  // Connections of earlier tests may linger in TIME_WAIT on these ports.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_any;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

struct HeldPorts {
  std::vector<int> fds;
  ~HeldPorts() {
    for (int fd : fds) close(fd);
  }
};

void prepareArchive(const fs::path& dir) {
  makeZip(dir / "player.zip", {{"user.json", "{}"}});
}

// The range is this test's only in a network namespace of its own: on the
// machine's ports other programs hold some of it, or take one of its ports
// while the test runs and then meet the test's program there.
class PortScan : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* netns = std::getenv("LUMETRA_NETNS");
    if (!netns || std::string_view(netns) != "own") {
      GTEST_SKIP() << "ports 8443-8499 are shared with this machine's other programs: these "
                      "tests run in a network namespace of their own (tests/scripts/netns.sh)";
    }
  }
};

TEST_F(PortScan, TakesTheNextPortWhenTheFirstIsHeld) {
  HeldPorts held;
  int fd = holdPort(8443);
  ASSERT_GE(fd, 0) << "port 8443 is in use on this machine";
  held.fds.push_back(fd);
  Program program({.args = {"player.zip"}, .prepare = prepareArchive});
  EXPECT_EQ(program.port(), 8444);
  EXPECT_TRUE(request(8444, "/mypage-web2/login").ok);
}

TEST_F(PortScan, AllPortsHeldIsAStartFailure) {
  HeldPorts held;
  for (int port = 8443; port <= 8499; ++port) {
    int fd = holdPort(port);
    ASSERT_GE(fd, 0) << "port " << port << " is in use on this machine";
    held.fds.push_back(fd);
  }
  Program program({.args = {"player.zip"}, .prepare = prepareArchive, .waitForServer = false});
  EXPECT_EQ(program.wait(), 1);
  EXPECT_NE(program.output().find("起動失敗: すべてのポートが使用中でした\n"), std::string::npos)
      << program.output();
  EXPECT_EQ(program.browser(), "");
}

}  // namespace
