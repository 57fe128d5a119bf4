// Requests at and past the sizes the server reads: each is answered, those
// too large refused with their status and the connection closed, and the
// server serves on.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>

#include "process.hpp"

namespace {

using namespace testsupport;

void prepare(const fs::path& dir) {
  makeZip(dir / "player.zip", {{"user.json", "{}"}});
}

const std::string user = "GET /mypage-web2/api/user";
// Every request is its connection's last, so that each reply ends with it.
const std::string host = "Host: x\r\nConnection: close\r\n";
const std::string chunkedLogin = "POST /mypage-web2/api/login HTTP/1.1\r\n" + host +
                                 "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n";

// count fields of 64 bytes each.
std::string smallFields(std::size_t count) {
  std::string fields;
  for (std::size_t i = 0; i < count; ++i) fields += "X-Small: " + std::string(53, 's') + "\r\n";
  return fields;
}

class Limits : public ::testing::Test {
 protected:
  Program program{{.args = {"player.zip"}, .prepare = prepare}};
};

TEST_F(Limits, OversizedRequestsAreRefusedAndTheServerServesOn) {
  const struct Case {
    const char* what;
    std::string request;
    std::string status;
  } cases[] = {
      {"a field value just short of the message's room",
       user + " HTTP/1.1\r\n" + host + "X-Long: " + std::string(65533, 'v') + "\r\n\r\n",
       "HTTP/1.1 200 OK"},
      {"a field value one byte longer",
       user + " HTTP/1.1\r\n" + host + "X-Long: " + std::string(65534, 'v') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a field value of 70,000 bytes",
       user + " HTTP/1.1\r\n" + host + "X-Long: " + std::string(70000, 'v') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a field name of 70,000 bytes",
       user + " HTTP/1.1\r\n" + host + "X" + std::string(69999, 'n') + ": 1\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a trailer field of 70,000 bytes",
       chunkedLogin + "X-Trailer: " + std::string(70000, 't') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a trailer of 1.2 MiB in small fields", chunkedLogin + smallFields(20000) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a request line of 70,000 bytes",
       user + "?" + std::string(70000, 'q') + " HTTP/1.1\r\n" + host + "\r\n", "HTTP/1.1 200 OK"},
      {"a request line longer than the head's limit",
       user + "?" + std::string(1 << 20, 'q') + " HTTP/1.1\r\n" + host + "\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"a head of 1.2 MiB in small fields",
       user + " HTTP/1.1\r\n" + host + "" + smallFields(20000) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TlsPeer peer(program.port());
      ASSERT_TRUE(peer.write(c.request));
      EXPECT_EQ(statusLine(peer.read()), c.status);
    }
    ASSERT_TRUE(program.running());
    Response after = request(program.port(), "/mypage-web2/api/user");
    EXPECT_EQ(after.status, 200) << after.error;
  }
  EXPECT_EQ(program.errors().find("terminate"), std::string::npos) << program.errors();
}

// The interim reply to a client that waits before it sends its body comes
// in one record, then the final reply once the body is there.
TEST_F(Limits, OneHundredContinueIsOneRecord) {
  TlsPeer peer(program.port());
  ASSERT_TRUE(peer.write("POST /mypage-web2/api/login HTTP/1.1\r\n" + host +
                         "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
  std::string record(1024, '\0');
  std::size_t n = 0;
  ASSERT_EQ(SSL_read_ex(peer.ssl.get(), record.data(), record.size(), &n), 1);
  record.resize(n);
  EXPECT_EQ(record, "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(peer.write("{}"));
  EXPECT_EQ(statusLine(peer.read()), "HTTP/1.1 200 OK");
}

}  // namespace
