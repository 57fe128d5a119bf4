// Requests that end a connection before the client has sent them whole: the
// client still reads the answer, and a body that broke off is routed with
// what came of it. The sockets of connections are not handed on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"

namespace {

using namespace testsupport;

void prepare(const fs::path& dir) {
  makeZip(dir / "player.zip", {{"user.json", "{}"}});
}

std::string asset(const std::string& name) {
  return readFile(fs::path(LUMETRA_ASSETS) / name);
}

// The server refuses these before they have come whole, and closes; a
// client that writes everything before it reads must still read the refusal
// rather than lose it to a reset of the bytes the server left unread.
TEST(Connections, ARefusalReachesAClientThatWritesItsWholeRequestFirst) {
  Program program({.args = {"player.zip"}, .prepare = prepare});
  struct Case {
    std::string request, status;
  } cases[] = {
      {"POST /mypage-web2/api/login HTTP/1.1\r\nHost: x\r\nContent-Length: " +
           std::to_string(9 << 20) + "\r\n\r\n" + std::string(9 << 20, '{'),
       "HTTP/1.1 413 Payload Too Large"},
      {"GET /mypage-web2/api/user HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(2 << 20, 'a') +
           "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET /mypage-web2/api/user HTTP/1.1\r\nHost: x\r\nNo colon here\r\n" +
           std::string(4 << 20, 'b'),
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(c.status + ", round " + std::to_string(round));
      TlsPeer peer(program.port());
      ASSERT_TRUE(peer.ok());
      EXPECT_TRUE(peer.write(c.request));
      const std::string reply = peer.read();
      EXPECT_EQ(statusLine(reply), c.status);
      EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
    }
  }
  EXPECT_EQ(request(program.port(), "/mypage-web2/api/user").status, 200);
}

// How a client ends a request early.
enum class Cut {
  framing,      // its chunks break, and more bytes follow
  closeNotify,  // TLS close_notify, then the end of its TCP sending side
  tcpOnly,      // the end of its TCP sending side alone, as a process that exits mid-request
};

void cutOff(TlsPeer& peer, Cut cut) {
  if (cut == Cut::closeNotify) peer.closeSending();
  if (cut == Cut::tcpOnly) shutdown(peer.fd, SHUT_WR);
}

// Login state is process-wide: the program is this test's own.
TEST(Connections, ABodyThatBreaksOffIsRoutedWithWhatCame) {
  Program program({.args = {"player.zip"}, .prepare = prepare});
  const std::string logout = "POST /mypage-web2/api/logout HTTP/1.1\r\nHost: x\r\n";
  const std::string login = "POST /mypage-web2/api/login HTTP/1.1\r\nHost: x\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    Cut cut;
    std::string status, body;
    bool loggedIn;  // after the request
  } cases[] = {
      {"logout announcing 10 bytes, sending 1", logout + "Content-Length: 10\r\n\r\n{",
       Cut::closeNotify, "HTTP/1.1 200 OK", asset("replies/ok.json"), false},
      {"login announcing 10 bytes, sending an object", login + "Content-Length: 10\r\n\r\n{}",
       Cut::closeNotify, "HTTP/1.1 200 OK", asset("replies/accept-terms.json"), true},
      {"logout announcing 10 bytes, sending 1, no close_notify",
       logout + "Content-Length: 10\r\n\r\n{", Cut::tcpOnly, "HTTP/1.1 200 OK",
       asset("replies/ok.json"), false},
      {"login announcing 10 bytes, sending an object, no close_notify",
       login + "Content-Length: 10\r\n\r\n{}", Cut::tcpOnly, "HTTP/1.1 200 OK",
       asset("replies/accept-terms.json"), true},
      {"logout with a broken chunk",
       logout + chunked + "1\r\n{\r\nzz\r\n" + std::string(1 << 20, 'z'), Cut::framing,
       "HTTP/1.1 200 OK", asset("replies/ok.json"), false},
      {"login whose chunks break after an object",
       login + chunked + "2\r\n{}\r\n-1\r\n" + std::string(1 << 20, 'z'), Cut::framing,
       "HTTP/1.1 200 OK", asset("replies/accept-terms.json"), true},
      {"login cut inside the object", login + "Content-Length: 10\r\n\r\n{\"a\"", Cut::closeNotify,
       "HTTP/1.1 400 Bad Request", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPeer peer(program.port());
    ASSERT_TRUE(peer.ok());
    EXPECT_TRUE(peer.write(c.bytes));
    cutOff(peer, c.cut);
    const std::string reply = peer.read();
    EXPECT_EQ(statusLine(reply), c.status);
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.body)) << reply;
    Response page = request(program.port(), "/mypage-web2/");
    EXPECT_EQ(page.status, c.loggedIn ? 200 : 302);
  }
  // A head cut short is no request: the peer has gone, whichever way it
  // ended, and the logout it began is not routed.
  for (Cut cut : {Cut::closeNotify, Cut::tcpOnly}) {
    TlsPeer peer(program.port());
    ASSERT_TRUE(peer.ok());
    EXPECT_TRUE(peer.write(logout + "Content-Len"));
    cutOff(peer, cut);
    EXPECT_EQ(peer.read(), "");
  }
  EXPECT_EQ(request(program.port(), "/mypage-web2/").status, 200);
  // The cut login body was checked as every login body is.
  EXPECT_TRUE(program.waitForOutput("JSONのparseに失敗\n"));
  EXPECT_TRUE(program.running());
}

// The flags of each socket the process holds, from /proc.
std::vector<long> socketFlags(pid_t pid) {
  std::vector<long> flags;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  for (const fs::directory_entry& fd : fs::directory_iterator(proc / "fd")) {
    std::error_code ec;
    if (!fs::read_symlink(fd.path(), ec).string().starts_with("socket:")) continue;
    std::istringstream info(readFile(proc / "fdinfo" / fd.path().filename()));
    std::string key;
    while (info >> key && key != "flags:") {
    }
    long value = 0;
    info >> std::oct >> value;
    flags.push_back(value);
  }
  return flags;
}

// A process the program starts (the browser) must not inherit the sockets
// of the connections it serves, however early they were accepted.
TEST(Connections, SocketsAreClosedOnExec) {
  Program program({.args = {"player.zip"}, .prepare = prepare});
  const std::size_t listeners = socketFlags(program.pid()).size();
  TlsPeer speaking(program.port());
  ASSERT_TRUE(speaking.ok());
  const int silent = connectLoopback(program.port());
  ASSERT_GE(silent, 0);
  std::vector<long> flags;
  for (int i = 0; i < 100 && flags.size() < listeners + 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flags = socketFlags(program.pid());
  }
  ASSERT_EQ(flags.size(), listeners + 2);
  for (long f : flags) EXPECT_NE(f & O_CLOEXEC, 0) << std::oct << f;
  close(silent);
}

// The congestion control of the program's end of each connection to port,
// as ss tells it: one name a connection.
std::vector<std::string> congestionControls(int port) {
  const std::string command =
      "ss -Htin state established '( sport = :" + std::to_string(port) + " )'";
  std::vector<std::string> names;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << output;
  // Each connection's details follow it on a line of their own, led by a tab
  // and the algorithm's name.
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with('\t')) continue;
    std::istringstream words(line);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  return names;
}

// Only this machine connects, so nothing is paced: Reno, whatever the
// system's default (BBR holds a large reply back for the client's
// acknowledgements to send).
TEST(Connections, UseRenoWhateverTheSystemDefault) {
  Program program({.args = {"player.zip"}, .prepare = prepare});
  Client speaking(program.port());
  EXPECT_EQ(speaking.request("/mypage-web2/api/user").status, 200);
  const int silent = connectLoopback(program.port());
  ASSERT_GE(silent, 0);
  EXPECT_EQ(congestionControls(program.port()), (std::vector<std::string>{"reno", "reno"}));
  close(silent);
}

}  // namespace
