#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

#include "process.hpp"

namespace {

using namespace testsupport;

constexpr std::string_view htmlType = "text/html; charset=utf-8";

class Routes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program.start({.args = {"player.zip"}, .prepare = [](const fs::path& dir) {
                     makeZip(dir / "player.zip", {{"user.json", "{}"}});
                   }});
  }
  static void TearDownTestSuite() { program.stop(); }
  void SetUp() override { program.check(); }
  static Response get(const std::string& target, const RequestOptions& options = {}) {
    return request(program->port(), target, options);
  }
  static std::string embedded(const std::string& name) {
    return readFile(fs::path(LUMETRA_ASSETS) / name);
  }
  // What the program wrote on standard error after its first `from` bytes,
  // once every line that the requests so far caused is out: the console
  // writes lines in the order they came, so it ends with the line of a last
  // request that the server answers 400 with a line of its own, which is
  // left out. The suite's tests share the program and its error log.
  static std::string errorsSince(std::size_t from) {
    static int count = 0;
    const std::string last =
        "/mypage-web2/api/rankings/monthly-score/last-" + std::to_string(++count);
    EXPECT_EQ(get(last).status, 400);
    EXPECT_TRUE(program->waitForErrors(" for " + last + ": "));
    std::string errors = program->errors().substr(from);
    const std::size_t line = errors.rfind('\n', errors.rfind(" for " + last + ": "));
    errors.resize(line == std::string::npos ? 0 : line + 1);
    return errors;
  }
  static SuiteProgram program;
};
SuiteProgram Routes::program;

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

// Browsers keep the fragment to themselves; one sent anyway ends the path
// and the query at its raw "#", before the path is decoded.
TEST_F(Routes, TheFragmentIsCutOffBeforeDecoding) {
  const std::string origin = LUMETRA_OFFICIAL_ORIGIN;
  struct Case {
    std::string target, status, location, body;
  } cases[] = {
      {"/mypage-web2/api/env#frag", "200 OK", "", embedded("replies/env.json")},
      {"/mypage-web2/api/env?x=1#frag?y", "200 OK", "", embedded("replies/env.json")},
      {"/mypage-web2/api/env#", "200 OK", "", embedded("replies/env.json")},
      {"/mypage-web2/./login?a=1#b?c", "301 Moved Permanently", "/mypage-web2/login?a=1", ""},
      {"/mypage-web2//login#/../x", "301 Moved Permanently", "/mypage-web2/login", ""},
      {"/mypage-web2//x%23y#z", "301 Moved Permanently", "/mypage-web2/x%23y", ""},
      {"#/mypage-web2/api/env", "400 Bad Request", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string reply = exchange(program->port(), "GET " + c.target +
                                                            " HTTP/1.1\r\nHost: x\r\n"
                                                            "Connection: close\r\n\r\n");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 " + c.status);
    const std::size_t location = reply.find("\r\nLocation: ");
    EXPECT_EQ(location == std::string::npos
                  ? ""
                  : reply.substr(location + 12, reply.find("\r\n", location + 2) - location - 12),
              c.location);
    EXPECT_TRUE(reply.ends_with("\r\n\r\n" + c.body));
  }
  // A decoded "%23" stays part of the path.
  EXPECT_EQ(get("/robots%23x.txt?q#").status, 404);
  EXPECT_TRUE(program->waitForOutput("[404] " + origin + "/robots#x.txt\n"));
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

// The addresses of the listening sockets on port, as the kernel lists them
// (hexadecimal, in its own byte order).
std::vector<std::string> listeningAddresses(int port) {
  std::vector<std::string> addresses;
  char portText[8];
  std::snprintf(portText, sizeof portText, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(readFile(table));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      const std::size_t colon = local.find(':');
      if (state == "0A" && local.substr(colon + 1) == portText) {
        addresses.push_back(local.substr(0, colon));
      }
    }
  }
  return addresses;
}

// The player's data is for this machine only: 127.0.0.1, and ::1 where the
// machine has IPv6.
TEST_F(Routes, ListensOnLoopbackOnly) {
  const std::string v4Loopback = "0100007F";
  const std::string v6Loopback = "00000000000000000000000001000000";
  const std::vector<std::string> addresses = listeningAddresses(program->port());
  ASSERT_FALSE(addresses.empty());
  for (const std::string& address : addresses) {
    EXPECT_TRUE(address == v4Loopback || address == v6Loopback) << address;
  }
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), v4Loopback), 1);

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

// Connections that never send a byte cost the server little and block no
// one: with thousands held, a new client gets its exact reply.
TEST_F(Routes, ThousandsOfSilentConnectionsLeaveNewClientsServed) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const std::size_t count = std::min<std::size_t>(3000, limit.rlim_cur - 100);
  std::vector<int> silent;
  for (std::size_t i = 0; i < count; ++i) {
    int fd = connectLoopback(program->port());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  Response r = get("/mypage-web2/login");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, embedded("page-shell.html"));
  for (int fd : silent) close(fd);
  EXPECT_EQ(get("/mypage-web2/login").status, 200);
  EXPECT_TRUE(program->running());
}

// What seen tells of a handshake with the server by a client of one TLS
// version that configure has set up, "" when the handshake fails.
std::string handshakeWith(int port, int version, const std::function<void(SSL_CTX*)>& configure,
                          const std::function<std::string(SSL*)>& seen) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  SSL_CTX_set_min_proto_version(context.get(), version);
  SSL_CTX_set_max_proto_version(context.get(), version);
  configure(context.get());
  int fd = connectLoopback(port);
  std::string result;
  if (fd >= 0) {
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) == 1) result = seen(ssl.get());
    close(fd);
  }
  return result;
}

// The suite a client with these settings gets from the server, "" when the
// handshake fails. The client offers everything it is told to, weak or not.
std::string negotiatedSuite(int port, int version, const char* ciphers) {
  return handshakeWith(
      port, version,
      [&](SSL_CTX* context) {
        SSL_CTX_set_security_level(context, 0);
        if (ciphers && version == TLS1_3_VERSION) SSL_CTX_set_ciphersuites(context, ciphers);
        if (ciphers && version != TLS1_3_VERSION) SSL_CTX_set_cipher_list(context, ciphers);
      },
      [](SSL* ssl) { return std::string(SSL_get_cipher_name(ssl)); });
}

// TLS 1.2 and 1.3 only; for 1.2 forward-secret AEAD suites alone; both in
// the server's order, AES-128-GCM first, whatever the client prefers.
// Refused handshakes leave the error log alone.
TEST_F(Routes, TlsTakesOnlyTheModernSuitesInItsOwnOrder) {
  struct Case {
    int version;
    const char* ciphers;
    std::string suite;  // "" for a refused handshake
  } cases[] = {
      {TLS1_1_VERSION, "ALL:@SECLEVEL=0", ""},
      {TLS1_2_VERSION, "AES128-SHA:@SECLEVEL=0", ""},
      {TLS1_2_VERSION, "AES256-GCM-SHA384", ""},
      {TLS1_2_VERSION, "ECDHE-RSA-AES256-SHA", ""},
      {TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
      {TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
      {TLS1_2_VERSION, "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-RSA-AES128-GCM-SHA256",
       "ECDHE-RSA-AES128-GCM-SHA256"},
      {TLS1_3_VERSION, nullptr, "TLS_AES_128_GCM_SHA256"},
      {TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256"},
      {TLS1_3_VERSION, "TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384"},
      {TLS1_3_VERSION, "TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
  };
  const std::size_t from = program->errors().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + (c.ciphers ? c.ciphers : ""));
    EXPECT_EQ(negotiatedSuite(program->port(), c.version, c.ciphers), c.suite);
  }
  EXPECT_EQ(get("/mypage-web2/login").status, 200);
  EXPECT_EQ(errorsSince(from), "");
}

// The key exchange group that a client offering groups (in its order) gets
// from the server, "" when the handshake fails.
std::string negotiatedGroup(int port, int version, const char* groups) {
  return handshakeWith(
      port, version, [&](SSL_CTX* context) { SSL_CTX_set1_groups_list(context, groups); },
      [](SSL* ssl) { return std::string(OBJ_nid2sn(SSL_get_negotiated_group(ssl))); });
}

// X25519 or P-256 wherever the client has one of them, even when it leads
// with a share of P-384, whose arithmetic costs either side twenty times
// as much; P-384 for a client that has nothing else.
TEST_F(Routes, KeysAreExchangedOnAQuickGroupWhereTheClientHasOne) {
  struct Case {
    int version;
    const char* groups;
    std::string group;  // "" for a refused handshake
  } cases[] = {
      {TLS1_3_VERSION, "P-384:X25519", "X25519"},
      {TLS1_3_VERSION, "P-384:P-521:P-256", "prime256v1"},
      {TLS1_3_VERSION, "P-521:P-384:X25519", "X25519"},
      {TLS1_3_VERSION, "P-256:X25519", "prime256v1"},
      {TLS1_3_VERSION, "P-384", "secp384r1"},
      {TLS1_3_VERSION, "P-521:P-384", "secp384r1"},
      {TLS1_3_VERSION, "P-521", ""},
      {TLS1_2_VERSION, "P-384:X25519", "X25519"},
      {TLS1_2_VERSION, "P-384", "secp384r1"},
  };
  const std::size_t from = program->errors().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " " + c.groups);
    EXPECT_EQ(negotiatedGroup(program->port(), c.version, c.groups), c.group);
  }
  EXPECT_EQ(get("/mypage-web2/login").status, 200);
  EXPECT_EQ(errorsSince(from), "");
}

using Session = std::unique_ptr<SSL_SESSION, decltype(&SSL_SESSION_free)>;

// One request on a new TLS connection that offers session: the session the
// client holds afterwards (a TLS 1.3 ticket comes after the handshake, so the
// reply is read to its end) and whether the handshake resumed.
std::pair<Session, bool> requestResuming(int port, int version, SSL_SESSION* session) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                            SSL_CTX_free);
  SSL_CTX_set_min_proto_version(context.get(), version);
  SSL_CTX_set_max_proto_version(context.get(), version);
  std::pair<Session, bool> result{Session(nullptr, SSL_SESSION_free), false};
  int fd = connectLoopback(port);
  if (fd < 0) return result;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
  SSL_set_fd(ssl.get(), fd);
  if (session) SSL_set_session(ssl.get(), session);
  const std::string request =
      "GET /mypage-web2/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  if (SSL_connect(ssl.get()) == 1 &&
      SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0) {
    char buffer[4096];
    while (SSL_read(ssl.get(), buffer, sizeof buffer) > 0) {
    }
    // A client that leaves without close_notify drops its session.
    SSL_shutdown(ssl.get());
    result = {Session(SSL_get1_session(ssl.get()), SSL_SESSION_free),
              SSL_session_reused(ssl.get()) == 1};
  }
  close(fd);
  return result;
}

// Browsers resume sessions from the tickets the server hands out, on both
// versions; a new connection then skips the key exchange.
TEST_F(Routes, SessionsResumeFromTickets) {
  const std::size_t from = program->errors().size();
  for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    auto [session, resumed] = requestResuming(program->port(), version, nullptr);
    ASSERT_TRUE(session);
    EXPECT_FALSE(resumed);
    EXPECT_TRUE(requestResuming(program->port(), version, session.get()).second);
  }
  EXPECT_EQ(errorsSince(from), "");
}

// Interim answers go to HTTP/1.1 clients only.
TEST_F(Routes, ContinueIsSentToHttp11ClientsOnly) {
  for (std::string version : {"1.0", "1.1"}) {
    SCOPED_TRACE(version);
    const std::string received =
        exchange(program->port(), "POST /mypage-web2/api/login HTTP/" + version +
                                      "\r\nHost: x\r\nExpect: 100-continue\r\n"
                                      "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
    const bool interim = received.starts_with("HTTP/1.1 100 Continue\r\n\r\n");
    EXPECT_EQ(interim, version == "1.1") << received;
    const std::string final = received.substr(interim ? received.find("\r\n\r\n") + 4 : 0);
    EXPECT_TRUE(final.starts_with("HTTP/" + version + " 200 OK\r\n")) << received;
    EXPECT_EQ(final.find("100 Continue"), std::string::npos) << received;
  }
}

// Outside text reaches the console with its control characters escaped: no
// request moves the cursor, retitles the terminal or forges a line.
TEST_F(Routes, ControlCharactersInPathsAreEscapedOnTheConsole) {
  const std::string origin = LUMETRA_OFFICIAL_ORIGIN;
  struct Case {
    std::string target, line;
  } cases[] = {
      {"/%1B%5D0;x%07", "[404] " + origin + "/%1B]0;x%07\n"},
      {"/a%0D%0A%E3%82%B5b%7F%C2%9B%C2%A0", "[404] " + origin + "/a%0D%0A\u30b5b%7F%C2%9B\u00a0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(get(c.target).status, 404);
    EXPECT_TRUE(program->waitForOutput(c.line)) << program->output();
  }
  // The error log too; and a path holding the words of a handshake error
  // keeps its line.
  EXPECT_EQ(get("/mypage-web2/api/rankings/monthly-score/%1B%5B2J").status, 400);
  EXPECT_EQ(
      get("/mypage-web2/api/rankings/monthly-score/TLS%20handshake%20error%20from%20x").status,
      400);
  EXPECT_TRUE(program->waitForErrors(
      "for /mypage-web2/api/rankings/monthly-score/TLS handshake error from x: "));
  const std::string errors = program->errors();
  EXPECT_NE(errors.find("for /mypage-web2/api/rankings/monthly-score/%1B[2J: "), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("for /mypage-web2/api/rankings/monthly-score/TLS handshake error from x: "),
            std::string::npos)
      << errors;
  for (const std::string& text : {program->output(), errors}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
  }
}

TEST_F(Routes, FailedHandshakesStayOutOfTheErrorLog) {
  const std::size_t from = program->errors().size();
  // A client speaking plain HTTP to the TLS port.
  int fd = connectLoopback(program->port());
  ASSERT_GE(fd, 0);
  const char plain[] = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_GT(write(fd, plain, sizeof plain - 1), 0);
  char buffer[256];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
  EXPECT_EQ(get("/mypage-web2/login").status, 200);
  EXPECT_EQ(errorsSince(from), "");
}

}  // namespace
