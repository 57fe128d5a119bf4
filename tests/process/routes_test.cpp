#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process.hpp"

namespace {

using namespace testsupport;

constexpr std::string_view htmlType = "text/html; charset=utf-8";

class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program = new Program({.args = {"player.zip"}, .prepare = [](const fs::path& dir) {
                             makeZip(dir / "player.zip", {{"user.json", "{}"}});
                           }});
  }
  static void TearDownTestSuite() {
    delete program;
    program = nullptr;
  }
  static Response get(const std::string& target, const RequestOptions& options = {}) {
    return request(program->port(), target, options);
  }
  static std::string embedded(const std::string& name) {
    return readFile(fs::path(LUMETRA_ASSETS) / name);
  }
  static Program* program;
};
Program* Routes::program = nullptr;

TEST_F(Routes, PageRowsAnswerAsTheTableSays) {
  const std::string shell = embedded("page-shell.html");
  struct Case {
    std::string target;
    long status;
    std::string location;
    std::string body;
    std::string type;
  } cases[] = {
      {"/", 302, "/mypage-web2/?news=1", "", ""},
      {"/?x=1", 302, "/mypage-web2/?news=1", "", ""},
      {"/mypage-web2", 301, "/mypage-web2/", embedded("redirect.html"), std::string(htmlType)},
      {"/favicon.ico", 404, "", "", ""},
      {"/mypage-web2/", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/?news=1", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/rankings", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/campaign_code", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/characters", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/language", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/login", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/missions", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/partner", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/player/profile", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/stages", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/terms", 200, "", shell, std::string(htmlType)},
      {"/mypage-web2/web_event", 200, "", shell, std::string(htmlType)},
  };
  for (const Case& c : cases) {
    for (std::string method : {"GET", "POST", "DELETE"}) {
      SCOPED_TRACE(method + " " + c.target);
      Response r = get(c.target, {.method = method});
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.httpVersion, 11);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.header("location"), c.location);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.header("content-type"), c.type);
      EXPECT_EQ(r.header("content-length"), std::to_string(c.body.size()));
    }
  }
}

TEST_F(Routes, HeadGivesTheHeadersOfGetWithoutBody) {
  Response full = get("/mypage-web2/login");
  Response head = get("/mypage-web2/login", {.method = "HEAD"});
  ASSERT_TRUE(head.ok) << head.error;
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("content-length"), std::to_string(full.body.size()));
  EXPECT_EQ(head.header("content-type"), full.header("content-type"));
}

TEST_F(Routes, UncleanPathsAreRedirectedWithTheirQuery) {
  struct Case {
    std::string target, location;
  } cases[] = {
      {"//mypage-web2/login", "/mypage-web2/login"},
      {"/mypage-web2/./login?a=1&b=2", "/mypage-web2/login?a=1&b=2"},
      {"/mypage-web2/x/../login/", "/mypage-web2/login/"},
      {"/mypage-web2/%2e/login", "/mypage-web2/login"},
      {"/mypage-web2%2F%2Flogin", "/mypage-web2/login"},
      {"/a%20b//c", "/a%20b/c"},
  };
  for (const Case& c : cases) {
    Response r = get(c.target);
    ASSERT_TRUE(r.ok) << c.target << ": " << r.error;
    EXPECT_EQ(r.status, 301) << c.target;
    EXPECT_EQ(r.header("location"), c.location) << c.target;
    EXPECT_EQ(r.header("content-length"), "0") << c.target;
  }
}

TEST_F(Routes, EscapesAreDecodedBeforeRouting) {
  Response r = get("/mypage-web2/%6Cogin");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(get("/mypage-web2/%zz").status, 400);
}

TEST_F(Routes, UnknownPathIsReportedAndTheServerKeepsServing) {
  Response r = get("/robots.txt?x=1");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(program->waitForOutput("[404] " LUMETRA_OFFICIAL_ORIGIN "/robots.txt\n"));
  EXPECT_EQ(get("/mypage-web2/login").status, 200);
  EXPECT_TRUE(program->running());
}

TEST_F(Routes, OfferingHttp2GetsHttp11) {
  Response r = get("/mypage-web2/login", {.offerHttp2 = true});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.httpVersion, 11);
}

TEST_F(Routes, KeepAliveServesManyRequestsOnOneConnection) {
  Client client(program->port());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.request("/mypage-web2/login").status, 200);
  EXPECT_EQ(client.connectionsOpened(), 0);  // the last request reused the connection
}

TEST_F(Routes, OversizedBodyIsRefused) {
  Response r =
      get("/mypage-web2/login", {.method = "POST", .body = std::string(8 * 1024 * 1024 + 1, 'x')});
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(get("/mypage-web2/login", {.method = "POST", .body = std::string(1 << 20, 'x')}).status,
            200);
}

TEST_F(Routes, ListensOnEveryLocalAddress) {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) GTEST_SKIP() << "no IPv6 on this machine";
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(program->port()));
  address.sin6_addr = in6addr_loopback;
  int result = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int error = errno;
  close(fd);
  if (result != 0 && error == EADDRNOTAVAIL) GTEST_SKIP() << "IPv6 loopback not configured";
  EXPECT_EQ(result, 0) << std::strerror(error);
}

TEST_F(Routes, FailedHandshakesStayOutOfTheErrorLog) {
  // A client speaking plain HTTP to the TLS port.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(program->port()));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const char plain[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_GT(write(fd, plain, sizeof plain - 1), 0);
  char buffer[256];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
  EXPECT_EQ(get("/mypage-web2/login").status, 200);
  EXPECT_EQ(program->errors().find("TLS handshake error"), std::string::npos);
  EXPECT_EQ(program->errors(), "");
}

}  // namespace
