#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "mirror.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

// A client of one TLS version that asks for target, sends close_notify once
// the first byte of the reply has come and reads on until the server closes:
// the bytes that came, and whether the server ended with its own close_notify.
std::pair<std::size_t, bool> leaveDuringReply(int port, const std::string& target, int version) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  SSL_CTX_set_min_proto_version(context.get(), version);
  SSL_CTX_set_max_proto_version(context.get(), version);
  const int fd = connectLoopback(port);
  timeval most{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::size_t received = 0, n = 0;
  std::string piece(64 * 1024, '\0');
  bool answered = false;
  if (SSL_connect(ssl.get()) == 1 && SSL_write(ssl.get(), request.data(), request.size()) > 0 &&
      SSL_read_ex(ssl.get(), piece.data(), 1, &n) == 1) {
    received = n;
    SSL_shutdown(ssl.get());
    while (SSL_read_ex(ssl.get(), piece.data(), piece.size(), &n) == 1) received += n;
    answered = SSL_get_error(ssl.get(), 0) == SSL_ERROR_ZERO_RETURN;
  }
  ::close(fd);
  return {received, answered};
}

// A client that sends close_notify in the middle of a long reply: under TLS
// 1.2 the reply ends soon after and the server answers with close_notify;
// under TLS 1.3, which allows a half-close, the whole reply comes first.
TEST(CloseNotify, EndsALongReplyUnderTls12Only) {
  Mirror mirror;
  Program program({.args = {"player.zip"}, .prepare = [](const fs::path& dir) {
                     makeZip(dir / "player.zip", {{"user.json", "{}"}});
                   }});
  const std::string bytes = noise(64 << 20, 3);
  mirror.put("resource/long.bin", bytes);
  ASSERT_EQ(request(program.port(), "/mypage-web2/long.bin").body.size(), bytes.size());
  struct Case {
    int version;
    bool whole;
  } cases[] = {{TLS1_2_VERSION, false}, {TLS1_3_VERSION, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const auto [received, answered] =
        leaveDuringReply(program.port(), "/mypage-web2/long.bin", c.version);
    if (c.whole) {
      EXPECT_GT(received, bytes.size());
    } else {
      EXPECT_GT(received, 0u);
      EXPECT_LT(received, bytes.size() / 4);
    }
    EXPECT_TRUE(answered);
  }
}

}  // namespace
