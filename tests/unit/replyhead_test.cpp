#include <gtest/gtest.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <string>

#include "websv/connection.hpp"

namespace {

namespace beast = boost::beast;
namespace wire = beast::http;

// What the wire library's own response serializer writes for the head.
std::string libraryHead(const http::Reply& w, std::uint64_t length, unsigned version,
                        bool keepAlive) {
  // Beast packs the version as major times ten plus minor, so 11 is HTTP/1.1. Fields are written
  // in the order they are set, which makes the order of the calls below part of the expected
  // bytes.
  wire::response<wire::empty_body> res{static_cast<wire::status>(w.status), version};
  if (!w.location.empty()) res.set(wire::field::location, w.location);
  if (!w.contentType.empty()) res.set(wire::field::content_type, w.contentType);
  // The body type is empty, so the length must be given by hand; the head announces it though no
  // body follows.
  res.content_length(length);
  res.keep_alive(keepAlive);
  std::string head;
  wire::response_serializer<wire::empty_body> sr{res};
  boost::system::error_code ec;
  while (!sr.is_done() && !ec) {
    sr.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      for (boost::asio::const_buffer b : beast::buffers_range_ref(buffers)) {
        head.append(static_cast<const char*>(b.data()), b.size());
      }
      // Without consume, next would offer the same buffers again and the loop would not end.
      sr.consume(beast::buffer_bytes(buffers));
    });
  }
  return head;
}

// The loops make 640 replies; the two bodies give lengths of 0 and 123456.
TEST(ReplyHead, HasTheBytesOfTheWireLibrarysHead) {
  const int statuses[] = {100, 200, 301, 302, 400, 404, 413, 431, 500, 502};
  const unsigned versions[] = {9, 10, 11, 12};
  const char* locations[] = {"", "/mypage-web2/?news=1"};
  const char* types[] = {"", "text/plain; charset=utf-8"};
  const std::string bodies[] = {"", std::string(123456, 'x')};
  for (int status : statuses) {
    for (unsigned version : versions) {
      for (bool keepAlive : {true, false}) {
        for (const char* location : locations) {
          for (const char* type : types) {
            for (const std::string& body : bodies) {
              http::Reply w;
              w.status = status;
              w.location = location;
              w.contentType = type;
              w.body = body;
              EXPECT_EQ(websv::replyHead(w, version, keepAlive),
                        libraryHead(w, body.size(), version, keepAlive))
                  << status << " " << version << " " << keepAlive << " " << location << " " << type
                  << " " << body.size();
            }
          }
        }
      }
    }
  }
}

http::SharedBody share(const std::string& body) {
  // The dots fill the room for the head, so the body starts at offset headRoom.
  return std::make_shared<const http::SharedText>(std::string(http::SharedText::headRoom, '.') +
                                                  body);
}

TEST(ReplyHead, CountsASharedBody) {
  http::Reply shared;
  shared.shared = share("{\"a\":1}");
  // The seven bytes of {"a":1} must be counted from shared, as nothing is put in body.
  EXPECT_EQ(websv::replyHead(shared, 11, true), libraryHead(shared, 7, 11, true));
}

// A shared body's usual reply is sent from the head written in front of it:
// the same bytes as head and body written one after the other, for that reply
// alone; the body itself is left as it was.
TEST(ReplyHead, ASharedBodysUsualReplyLiesReadyInFrontOfIt) {
  const std::string bodies[] = {"{\"a\":1}", std::string(40000, 'x'), ""};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    http::Reply usual;
    usual.shared = share(body);
    usual.contentType = websv::prepared(*usual.shared).type;
    EXPECT_EQ(usual.contentType, body.empty() ? "" : "text/plain; charset=utf-8");
    EXPECT_EQ(websv::preparedReply(usual, 11, true),
              libraryHead(usual, body.size(), 11, true) + body);
    EXPECT_EQ(usual.shared->body(), body);

    // From here one property at a time differs from the usual reply; resetting other to usual
    // keeps the later refusals independent of the earlier changes.
    http::Reply other = usual;
    EXPECT_EQ(websv::preparedReply(other, 10, true), "");
    EXPECT_EQ(websv::preparedReply(other, 11, false), "");
    other.status = 404;
    EXPECT_EQ(websv::preparedReply(other, 11, true), "");
    other = usual;
    other.location = "/elsewhere";
    EXPECT_EQ(websv::preparedReply(other, 11, true), "");
    other = usual;
    other.contentType = "application/json";
    EXPECT_EQ(websv::preparedReply(other, 11, true), "");
  }
}

// A text prepared without its head in front (as when the head outgrows its
// room) has no reply ready: the body alone would go out as one.
TEST(ReplyHead, NoReplyIsReadyWithoutItsHead) {
  http::Reply usual;
  usual.shared = share("{\"a\":1}");
  std::call_once(usual.shared->prepared, [] {});
  EXPECT_EQ(websv::preparedReply(usual, 11, true), "");
}

}  // namespace
