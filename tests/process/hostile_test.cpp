// Hostile clients at once, while a well-behaved client checks that every
// reply it gets is exactly the reply the program gives when it is left alone.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "process.hpp"

namespace {

using namespace testsupport;

const std::string rankingTarget = "/mypage-web2/api/rankings/genre-score/HOSTILE?page=2&max=40";
const std::string playerTarget = "/mypage-web2/api/user";
const std::string resourceTarget = "/mypage-web2/img/large.png";

// A ranking of 100 entries, a player file of a few kilobytes and a 512 KB
// resource in the cache, so that no request needs the network.
void prepare(const fs::path& dir) {
  std::string entries;
  for (int i = 1; i <= 100; ++i) {
    if (i > 1) entries += ',';
    entries += R"({"rank":)" + std::to_string(i) + R"(,"name":"player \u00e9 )" +
               std::to_string(i) + R"(","score":)" + std::to_string(1000000 - i * 17) + '}';
  }
  writeFile(dir / "cache/jsondb/db_ja/genre-score/genre-score_HOSTILE_1.json",
            R"({"responseCode":200,"response":{"total":100,"from":1,"data":[)" + entries + "]}}");
  std::string user = R"({"name":"tester","history":[)";
  for (int i = 0; i < 200; ++i) {
    if (i > 0) user += ',';
    user += std::to_string(i * 7919);
  }
  user += "]}";
  makeZip(dir / "player.zip", {{"user.json", user}});
  writeFile(dir / "cache/img/large.png",
            std::string("\x89PNG\r\n\x1a\n", 8) + noise(512 * 1024 - 8, 1));
}

int connectTo(int port) {
  int fd = connectLoopback(port);
  if (fd < 0) return -1;
  // No read waits for ever, whatever the server does.
  timeval timeout{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return fd;
}

// The status lines and bodies of a stream of HTTP/1.1 replies with lengths.
std::vector<std::pair<std::string, std::string>> splitReplies(std::string_view stream) {
  std::vector<std::pair<std::string, std::string>> replies;
  while (!stream.empty()) {
    std::size_t end = stream.find("\r\n\r\n");
    if (end == std::string_view::npos) break;
    std::string_view head = stream.substr(0, end);
    std::size_t field = head.find("Content-Length: ");
    if (field == std::string_view::npos) break;
    std::size_t length = std::stoul(std::string(head.substr(field + 16)));
    if (stream.size() < end + 4 + length) break;
    replies.emplace_back(std::string(head.substr(0, head.find("\r\n"))),
                         std::string(stream.substr(end + 4, length)));
    stream.remove_prefix(end + 4 + length);
  }
  return replies;
}

class Hostile : public ::testing::Test {
 protected:
  Hostile() : program({.args = {"player.zip"}, .prepare = prepare}) {}
  Program program;
};

TEST_F(Hostile, ClientsThatMisbehaveLeaveTheServerAliveAndOthersServedExactly) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  ASSERT_GE(limit.rlim_cur, 1024u) << "too few descriptors for 500 held connections";
  const int port = program.port();

  // The replies of the program left alone.
  std::vector<std::pair<std::string, std::string>> expected;
  {
    Client quiet(port);
    for (const std::string& target : {rankingTarget, playerTarget, resourceTarget}) {
      Response r = quiet.request(target);
      ASSERT_EQ(r.status, 200) << target;
      expected.emplace_back(target, r.body);
    }
  }
  ASSERT_EQ(expected[2].second.size(), 512u * 1024);
  ASSERT_NE(expected[0].second.find(R"("from":41)"), std::string::npos);

  // Writes to connections the server has reset fail instead of ending the test.
  signal(SIGPIPE, SIG_IGN);
  std::vector<std::function<void()>> attacks;

  // 500 connections that never send a byte, held to the end.
  std::vector<int> silent;
  for (int i = 0; i < 500; ++i) {
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  // 50 connections sending a request head one byte every 100 ms for 3 s.
  attacks.push_back([port] {
    std::vector<std::unique_ptr<TlsPeer>> slow;
    for (int i = 0; i < 50; ++i) slow.push_back(std::make_unique<TlsPeer>(port));
    const std::string head = "GET /mypage-web2/api/user HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
    for (std::size_t i = 0; i < 30; ++i) {
      for (auto& peer : slow) peer->write(head.substr(i, 1));
      std::this_thread::sleep_for(100ms);
    }
  });
  // Bytes that are not TLS, and TLS records that are broken.
  attacks.push_back([port] {
    for (const std::string& bytes :
         {std::string("GET / HTTP/1.1\r\nHost: x\r\n\r\n"), noise(4096, 2),
          std::string("\x16\x03\x01\x40\x00", 5) + noise(300, 3),
          std::string("\x16\x03\x03\x00\x05\x01\x00\x00\xff\xff", 10)}) {
      int fd = connectTo(port);
      if (fd < 0) continue;
      (void)!write(fd, bytes.data(), bytes.size());
      // A record cut short waits for its rest; the end of the stream ends it.
      shutdown(fd, SHUT_WR);
      char buffer[4096];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
      close(fd);
    }
    // A record whose protection does not check, after a good handshake.
    TlsPeer peer(port);
    if (!peer.ok()) return;
    const std::string forged = std::string("\x17\x03\x03\x00\x40", 5) + noise(64, 4);
    (void)!write(peer.fd, forged.data(), forged.size());
    peer.read();
  });
  // A head of 2 MiB, a body of 8 MiB + 1 byte, a body that ends early. The
  // server answers the first two as soon as it has read to the limit, and
  // reads the rest away before it closes; the third with what came.
  attacks.push_back([port] {
    {
      TlsPeer peer(port);
      EXPECT_TRUE(peer.write("GET /mypage-web2/api/user HTTP/1.1\r\nHost: x\r\nX-Long: " +
                             std::string(2 << 20, 'a') + "\r\n\r\n"));
      EXPECT_EQ(statusLine(peer.read()), "HTTP/1.1 431 Request Header Fields Too Large");
    }
    {
      TlsPeer peer(port);
      EXPECT_TRUE(peer.write("POST /mypage-web2/api/login HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                             std::to_string((8 << 20) + 1) + "\r\n\r\n" +
                             std::string((8 << 20) + 1, '{')));
      EXPECT_EQ(statusLine(peer.read()), "HTTP/1.1 413 Payload Too Large");
    }
    {
      TlsPeer peer(port);
      ASSERT_TRUE(peer.write(
          "POST /mypage-web2/api/login HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n{}"));
      peer.closeSending();
      EXPECT_EQ(statusLine(peer.read()), "HTTP/1.1 200 OK");
    }
  });
  // 100 requests in one write on one connection.
  attacks.push_back([port, &expected] {
    TlsPeer peer(port);
    std::string requests;
    for (int i = 0; i < 100; ++i) {
      requests += "GET " + expected[i % 2].first + " HTTP/1.1\r\nHost: x\r\n";
      requests += i == 99 ? "Connection: close\r\n\r\n" : "\r\n";
    }
    ASSERT_TRUE(peer.write(requests));
    auto replies = splitReplies(peer.read());
    ASSERT_EQ(replies.size(), 100u);
    for (std::size_t i = 0; i < replies.size(); ++i) {
      EXPECT_EQ(replies[i].first, "HTTP/1.1 200 OK") << i;
      EXPECT_EQ(replies[i].second, expected[i % 2].second) << i;
    }
  });
  // Resets in the middle of the large reply.
  attacks.push_back([port] {
    for (int i = 0; i < 5; ++i) {
      TlsPeer peer(port);
      peer.write("GET " + resourceTarget + " HTTP/1.1\r\nHost: x\r\n\r\n");
      peer.read(64 * 1024);
      peer.reset();
    }
  });

  std::atomic<bool> attacking{true};
  std::vector<std::thread> attackers;
  for (auto& attack : attacks) attackers.emplace_back(attack);
  std::thread done([&] {
    for (auto& t : attackers) t.join();
    attacking = false;
  });

  // The normal client: its own connection for the whole time, and a fresh
  // one for each round.
  int rounds = 0;
  std::vector<std::string> failures;
  Client steady(port);
  while (attacking || rounds < 10) {
    for (const auto& [target, body] : expected) {
      for (Client* client : {&steady, static_cast<Client*>(nullptr)}) {
        Response r = client ? client->request(target) : request(port, target);
        if (!r.ok || r.status != 200 || r.body != body) {
          failures.push_back(target + ": " + (r.ok ? std::to_string(r.status) : r.error));
        }
      }
    }
    ++rounds;
  }
  done.join();
  for (int fd : silent) close(fd);

  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_TRUE(program.running());
  EXPECT_EQ(program.errors(), "");
  Response after = request(port, playerTarget);
  EXPECT_EQ(after.body, expected[1].second);
}

}  // namespace
