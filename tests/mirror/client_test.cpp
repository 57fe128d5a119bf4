/*
 * Exercises httpclient::get end to end against a local Mirror server that each test starts for
 * itself. A test puts content under a name, may attach a rule that changes how the mirror answers
 * for that path, then downloads it and checks what came back. Most go through the fetch helper,
 * which gathers everything the client reports into one Received. The URLs spell out port 18480, so
 * they work only while the mirror listens there.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "fetch/httpclient.hpp"
#include "mirror.hpp"
#include "process.hpp"

namespace {

using namespace testsupport;

// An empty error means the transfer succeeded. The other fields keep whatever arrived before a
// failure, so a test can check partial results too.
struct Received {
  Error error;
  int heads = 0;
  httpclient::Head head;
  std::string body;
  httpclient::Failure failure = httpclient::Failure::none;
};

// The callbacks write into the local result by reference, which works because get has finished
// with them by the time it returns.
Received fetch(const std::string& url, const httpclient::Limits& limits = {}) {
  Received got;
  got.error = httpclient::get(url,
                              {.head = [&](const httpclient::Head& head) -> Error {
                                 // Counted rather than flagged, so that a redirect whose own head
                                 // leaked through would show up as 2.
                                 ++got.heads;
                                 got.head = head;
                                 return std::nullopt;
                               },
                               .body = [&](std::string_view bytes) -> Error {
                                 // Appends because a body may come in several pieces.
                                 got.body += bytes;
                                 return std::nullopt;
                               }},
                              limits, &got.failure);
  return got;
}

// The text is 70001 bytes, more than two pieces of the 32768-byte limit checked further down, so
// the body has to be joined correctly. The last character differs to expose a lost tail.
TEST(HttpClient, HandsOnTheFinalHeadAndTheDecodedBody) {
  Mirror mirror;
  const std::string text = std::string(70000, 'z') + "!";
  mirror.put("plain", text);
  struct Case {
    std::string action;
    long status;
    // -1 stands for a length not known in advance, as with the chunked and gzip answers.
    std::int64_t length;
    std::string body;
  } cases[] = {
      {"", 200, static_cast<std::int64_t>(text.size()), text},
      {"chunked", 200, -1, text},
      {"gzip", 200, -1, text},
      {"redirect /lumetra/plain", 200, static_cast<std::int64_t>(text.size()), text},
      {"status 503 busy", 503, 4, "busy"},
      {"status 404", 404, static_cast<std::int64_t>(text.size()), text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // The index comes from the element's address, so the loop must bind by reference; a copy would
    // break the subtraction.
    std::string name = "case" + std::to_string(&c - cases);
    mirror.put(name, text);
    if (!c.action.empty()) mirror.rule("/lumetra/" + name, c.action);
    Received got = fetch("http://127.0.0.1:18480/lumetra/" + name);
    // Holds for the 404 and 503 rows as well: an HTTP error status is a completed transfer, and
    // its body is still delivered.
    EXPECT_EQ(got.error, std::nullopt);
    EXPECT_EQ(got.heads, 1);
    EXPECT_EQ(got.head.status, c.status);
    EXPECT_EQ(got.head.length, c.length);
    EXPECT_EQ(got.body, c.body);
  }
}

// The gzip coding is asked for and removed here, and a coded body counts only
// with the end of its stream and a trailer that matches it.
TEST(HttpClient, AGzipBodyCountsOnlyWithItsEndAndTrailer) {
  Mirror mirror;
  const std::string text = std::string(50000, 'q') + noise(3000, 4);
  struct Case {
    std::string how;
    std::string error;  // the start of the error, "" for none
  } cases[] = {
      {"", ""},
      {"short 8", "gzip: the stream is cut off before its end"},
      {"short 100", "gzip: the stream is cut off before its end"},
      {"crc", "gzip: incorrect data check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    const std::string name = "coded" + std::to_string(&c - cases);
    mirror.put(name, text);
    mirror.rule("/lumetra/" + name, "gzip " + c.how);
    Received got = fetch("http://127.0.0.1:18480/lumetra/" + name);
    // The head comes before the body, so even the damaged streams report 200.
    EXPECT_EQ(got.head.status, 200);
    EXPECT_EQ(got.head.length, -1);
    if (c.error.empty()) {
      EXPECT_EQ(got.error, std::nullopt);
      EXPECT_EQ(got.body, text);
    } else {
      ASSERT_NE(got.error, std::nullopt);
      EXPECT_EQ(*got.error, c.error);
    }
  }
}

// A mirror that goes quiet in the middle of a body fails the transfer once
// nothing has arrived for the stall time (after libcurl's few seconds of
// speed averaging).
TEST(HttpClient, AStalledTransferFails) {
  Mirror mirror;
  mirror.put("stalled", std::string(1000, 's'));
  mirror.rule("/lumetra/stalled", "slow 2 10000");
  Received got = fetch("http://127.0.0.1:18480/lumetra/stalled", {.stallSeconds = 1});
  ASSERT_NE(got.error, std::nullopt);
  EXPECT_NE(got.error->find("too slow"), std::string::npos) << *got.error;
  EXPECT_EQ(got.head.status, 200);
  // Half of the 1000 bytes arrived before the stall, and they stay delivered although the transfer
  // failed.
  EXPECT_EQ(got.body, std::string(500, 's'));
}

// What ended a failed transfer, for the text that tells the player what to do.
TEST(HttpClient, SaysWhatEndedAFailedTransfer) {
  Mirror mirror;
  const std::string text = noise(20000, 9);
  struct Case {
    std::string url;
    std::string action;
    httpclient::Failure failure;
  } cases[] = {
      {"http://127.0.0.1:18480/lumetra/whole", "", httpclient::Failure::none},
      {"http://127.0.0.1:18480/lumetra/missing", "status 404", httpclient::Failure::none},
      {"http://127.0.0.1:1/nobody-listens", "", httpclient::Failure::unreachable},
      {"http://127.0.0.1:18480/lumetra/stalled", "slow 2 10000", httpclient::Failure::stalled},
      {"http://127.0.0.1:18480/lumetra/cut", "cut 100", httpclient::Failure::cut},
      {"http://127.0.0.1:18480/lumetra/gzip-cut", "gzip short 100", httpclient::Failure::cut},
      {"http://127.0.0.1:18480/lumetra/gzip-crc", "gzip crc", httpclient::Failure::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Takes the part after the last slash, so ".../lumetra/gzip-cut" gives "gzip-cut". For the
    // port 1 row the content and name go unused, since that URL does not lead to the mirror.
    const std::string name = c.url.substr(c.url.rfind('/') + 1);
    mirror.put(name, text);
    if (!c.action.empty()) mirror.rule("/lumetra/" + name, c.action);
    Received got = fetch(c.url, {.stallSeconds = 1});
    EXPECT_EQ(got.failure, c.failure);
    // The failure kind and the error must agree: none exactly when there is no error, which
    // includes the 404 row.
    EXPECT_EQ(got.error.has_value(), c.failure != httpclient::Failure::none);
  }
}

TEST(HttpClient, AReceiverErrorStopsTheTransfer) {
  Mirror mirror;
  mirror.put("file", std::string(200000, 'y'));
  // At no more than 32768 bytes a piece, 200000 bytes need at least seven calls, so a count of 1
  // proves the transfer stopped at the first error.
  int pieces = 0;
  Error error =
      httpclient::get("http://127.0.0.1:18480/lumetra/file",
                      {.head = [](const httpclient::Head&) -> Error { return std::nullopt; },
                       .body = [&](std::string_view bytes) -> Error {
                         EXPECT_LE(bytes.size(), 32768u);
                         ++pieces;
                         return std::string("stop here");
                       }});
  // The receiver's own text comes back unchanged.
  EXPECT_EQ(error, "stop here");
  EXPECT_EQ(pieces, 1);
}

TEST(HttpClient, RefusesAMirrorWhoseCertificateItCannotVerify) {
  // Declared before the mirror and so destroyed after it, which keeps the certificate files in
  // place while the mirror runs.
  TempDir dir;
  const std::string cert = (dir.path / "cert.pem").string();
  const std::string key = (dir.path / "key.pem").string();
  const std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
      "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
      "-keyout " +
      key + " -out " + cert + " 2>/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Mirror mirror({.cert = cert, .key = key});
  mirror.put("resource/x.txt", "hello");

  // The mirror does serve HTTPS to a client that skips verification...
  Response plain = request(mirror.port(), "/lumetra/resource/x.txt");
  ASSERT_TRUE(plain.ok) << plain.error;
  EXPECT_EQ(plain.body, "hello");

  // ...but the program's client refuses it before sending any request.
  Received got = fetch("https://127.0.0.1:18480/lumetra/resource/x.txt");
  ASSERT_TRUE(got.error.has_value());
  EXPECT_NE(got.error->find("certificate"), std::string::npos) << *got.error;
  EXPECT_EQ(got.heads, 0);
  // The one request is the unverified one above; the refused connection added none.
  EXPECT_EQ(mirror.requests().size(), 1u);
}

}  // namespace
