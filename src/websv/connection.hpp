// The requests of one connection: read, answer, write, until the peer is
// done. Generic over the stream, so that the loop a TLS connection runs can
// also run over any other stream.
#pragma once
#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace websv {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = beast::http;

constexpr std::size_t bodyLimit = 8 * 1024 * 1024;
constexpr std::size_t headerLimit = 1024 * 1024;
// The unread bytes of a connection: a head within its limit and one read
// more. A trailer, which the parser does not count against the header
// limit, is held to the same room.
constexpr std::size_t unreadLimit = headerLimit + 64 * 1024;

// The request parser of the wire library, except that a header or trailer
// field too long for its message fails the read as too large a head does,
// where the message would throw out of the read. The message keeps a
// field's name and value lengths in 16 bits, each with room for 2 bytes of
// separator.
class RequestParser : public wire::request_parser<wire::string_body> {
  void on_field_impl(wire::field name, beast::string_view nameText, beast::string_view value,
                     boost::system::error_code& ec) override {
    constexpr std::size_t most = std::numeric_limits<std::uint16_t>::max() - 2;
    if (nameText.size() > most || value.size() > most) {
      ec = wire::error::header_limit;
      return;
    }
    get().insert(name, nameText, value);
  }
};

struct SharedAnswer;

// What every connection shares: the requests that wait on a mirror now, by
// path, so that later requests for a path take the answer of the one fetch
// under way.
struct Services {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<SharedAnswer>> running;
};

// Names the peer of a connection for a log line. Asked only when a line is
// written: finding the peer out costs a system call.
using PeerName = std::function<std::string()>;

// Writes one line to the error log, its outside text made printable.
void logError(const std::string& line);

// Completes when the peer of a request that waits for its answer has gone;
// empty when the peer cannot be watched (its input has already ended).
using PeerGone = std::function<asio::awaitable<void>()>;

// The reply to one request: a 400 for a malformed target, a redirect to the
// clean form of an unclean path, else what the route table answers. A
// request that waits on a mirror transfer watches its peer meanwhile:
// nullopt when the peer went first (the transfer goes on for the next
// request).
asio::awaitable<std::optional<http::Reply>> answer(wire::request<wire::string_body>& req,
                                                   const PeerName& peer, Services& services,
                                                   const PeerGone& gone);

// Whether answer would wait on a mirror transfer for the request, and so
// watch its peer.
bool waitsOnMirror(wire::request<wire::string_body> req);

// Whether a read ended because the peer is gone, rather than on a request
// that deserves an answer.
bool isDisconnect(const boost::system::error_code& ec);

// The status for a request that could not be read: too large a body, a
// request line that does not end within the header limit, too large a head,
// field or trailer, or malformed.
int readFailureStatus(const boost::system::error_code& ec, const RequestParser& parser);

// Whether a read that failed after the whole head had come failed on the
// body: it broke off (the peer closed or reset the connection) or its
// chunked framing is malformed. Such a request is answered with the body as
// far as it came; a body or trailer over its limit is refused instead.
bool isBrokenBody(const boost::system::error_code& ec, bool headerDone);

// How a connection's requests ended: the peer is done or gone, or the
// server ends the connection while request bytes may still be coming, which
// it then closes lingering, so that the peer's system does not answer those
// bytes with a reset that destroys the reply before it is read.
enum class Ending { done, lingering };

// Reads one request; an HTTP/1.1 client that waits for "100 Continue" before
// sending its body is told to go on.
template <class Stream>
asio::awaitable<boost::system::error_code> readRequest(Stream& stream, beast::flat_buffer& buffer,
                                                       RequestParser& parser) {
  using asio::as_tuple;
  using asio::use_awaitable;
  auto [ec, ignored] =
      co_await wire::async_read_header(stream, buffer, parser, as_tuple(use_awaitable));
  if (ec) co_return ec;
  // HTTP/1.0 clients do not know the interim answer. It goes out in one
  // write, so over TLS in one record.
  if (parser.get().version() >= 11 &&
      beast::iequals(parser.get()[wire::field::expect], "100-continue")) {
    constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
    std::tie(ec, ignored) =
        co_await asio::async_write(stream, asio::buffer(goOn), as_tuple(use_awaitable));
    if (ec) co_return ec;
  }
  // A request without a body is complete with its head: reading on would
  // only go through the event loop to find that out.
  if (parser.is_done()) co_return ec;
  std::tie(ec, ignored) =
      co_await wire::async_read(stream, buffer, parser, as_tuple(use_awaitable));
  co_return ec;
}

// Completes when the peer closes or resets the connection while its request
// waits. What it sends meanwhile (a next request) is kept in buffer and ends
// the watch: a peer that sends is still there, and nothing more is read
// before the answer.
template <class Stream>
asio::awaitable<void> peerGone(Stream& stream, beast::flat_buffer& buffer) {
  if (buffer.size() == 0) {
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(16 * 1024),
                                                   asio::as_tuple(asio::use_awaitable));
    buffer.commit(n);
    if (ec) co_return;
  }
  asio::steady_timer never(co_await asio::this_coro::executor,
                           asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The status line and header fields of a reply, complete with its length,
// appended to out: the bytes a response of the wire library would have.
void appendReplyHead(std::string& out, const http::Reply& w, unsigned version, bool keepAlive);

// The same, as a text of its own.
std::string replyHead(const http::Reply& w, unsigned version, bool keepAlive);

// The shared text with its content type found and the head of its usual
// reply written in front of it; done once, by whichever reply comes first.
const http::SharedText& prepared(const http::SharedText& text);

// The whole reply, head and body, as it lies in a shared text prepared for
// it: the usual reply of a shared body. Empty for any other reply.
std::string_view preparedReply(const http::Reply& w, unsigned version, bool keepAlive);

// Reads size bytes of a file body from offset into `into`; false, with its
// error-log line written, when they cannot all be read.
bool readPiece(const http::FileBody& file, std::uint64_t offset, char* into, std::size_t size);

constexpr std::size_t pageSize = 4096;

// The first address halfway into a page from `block` on (at most pageSize
// bytes further). A buffer of whole pages is followed on the heap by the
// buffer that OpenSSL copies each record's bytes into, whose bytes then begin
// at about the same place in their page as the buffer's own: a copy whose
// destination lies just past its source modulo the page size runs many
// times slower on processors whose string copy suffers from 4 KiB aliasing
// (measured here: 0.8 GB/s instead of 20, a fifth of the time spent on a
// 512 KiB reply). A piece placed halfway into a page is well apart from it.
inline char* midPage(char* block) {
  const std::size_t at = reinterpret_cast<std::uintptr_t>(block) % pageSize;
  return block + (pageSize / 2 + pageSize - at) % pageSize;
}

// Sends a file body from offset to its end a piece at a time, the next piece
// read when the last is written: a client that reads slowly holds one piece
// of memory, not the file. A piece that cannot be read ends the reply short,
// with an error.
template <class Stream>
asio::awaitable<boost::system::error_code> writePieces(Stream& stream, const http::FileBody& file,
                                                       std::uint64_t offset) {
  constexpr std::uint64_t pieceSize = 64 * 1024;
  if (offset >= file.size) co_return boost::system::error_code();
  const std::size_t room = std::min(pieceSize, file.size - offset);
  const auto block = std::make_unique_for_overwrite<char[]>(room + pageSize);
  char* const piece = midPage(block.get());
  while (offset < file.size) {
    const std::size_t size = std::min<std::uint64_t>(room, file.size - offset);
    if (!readPiece(file, offset, piece, size)) {
      co_return boost::system::errc::make_error_code(boost::system::errc::io_error);
    }
    auto [ec, ignored] = co_await asio::async_write(stream, asio::buffer(piece, size),
                                                    asio::as_tuple(asio::use_awaitable));
    if (ec) co_return ec;
    offset += size;
  }
  co_return boost::system::error_code();
}

// Writes a reply; HEAD gets the head alone. The head goes out with the start
// of the body, so that over TLS a reply takes as few records as its size
// needs rather than one more for the head. A file body that cannot be read
// is answered 500 while nothing has gone out yet; after that the reply ends
// short and the connection with it (the error returned).
template <class Stream>
asio::awaitable<boost::system::error_code> writeReply(Stream& stream, const http::Reply& w,
                                                      unsigned version, bool keepAlive,
                                                      bool headOnly) {
  constexpr std::size_t recordSize = 16 * 1024;
  // A shared body's usual reply lies ready, its head in front of its body.
  const std::string_view whole =
      headOnly ? std::string_view() : preparedReply(w, version, keepAlive);
  if (!whole.empty()) {
    auto [ec, ignored] = co_await asio::async_write(stream, asio::buffer(whole),
                                                    asio::as_tuple(asio::use_awaitable));
    co_return ec;
  }
  // Room for a usual head and a record's worth of body, made once.
  std::string first;
  first.reserve(recordSize + 256);
  appendReplyHead(first, w, version, keepAlive);
  const std::size_t room = recordSize - std::min(recordSize, first.size());
  std::string_view rest;
  std::size_t lead = 0;
  if (!headOnly && !w.file) {
    const std::string_view body = bodyOf(w);
    lead = std::min(body.size(), room);
    first.append(body.substr(0, lead));
    rest = body.substr(lead);
  } else if (!headOnly) {
    lead = std::min<std::uint64_t>(w.file->size, room);
    const std::size_t at = first.size();
    first.resize(at + lead);
    if (!readPiece(*w.file, 0, first.data() + at, lead)) {
      http::Reply failed;
      failed.status = 500;
      co_return co_await writeReply(stream, failed, version, keepAlive, headOnly);
    }
  }
  const std::array<asio::const_buffer, 2> reply{asio::buffer(first), asio::buffer(rest)};
  auto [ec, ignored] =
      co_await asio::async_write(stream, reply, asio::as_tuple(asio::use_awaitable));
  if (ec || headOnly || !w.file) co_return ec;
  co_return co_await writePieces(stream, *w.file, lead);
}

// Read, answer, write, until the peer is done or a request ends the
// connection.
template <class Stream>
asio::awaitable<Ending> serveRequests(Stream& stream, const PeerName& peer, Services& services) {
  // A connection that waits for its next request keeps no large buffer.
  constexpr std::size_t keptBuffer = 16 * 1024;
  beast::flat_buffer buffer(unreadLimit);
  for (;;) {
    RequestParser parser;
    parser.header_limit(headerLimit);
    parser.body_limit(bodyLimit);
    const boost::system::error_code ec = co_await readRequest(stream, buffer, parser);
    const bool broken = isBrokenBody(ec, parser.is_header_done());
    if (ec && !broken) {
      // Malformed or oversized requests get an answer before the connection
      // closes; a peer that went away gets none.
      if (isDisconnect(ec)) co_return Ending::done;
      http::Reply w;
      w.status = readFailureStatus(ec, parser);
      co_await writeReply(stream, w, 11, false, false);
      co_return Ending::lingering;
    }
    auto& req = parser.get();
    // A request whose body broke off is routed with what came, and is the
    // connection's last; the reply may not reach a peer that is gone.
    const bool keepAlive = !broken && req.keep_alive();
    const bool head = req.method() == wire::verb::head;
    const unsigned version = req.version();
    PeerGone gone;
    if (!broken) gone = [&] { return peerGone(stream, buffer); };
    const std::optional<http::Reply> w = co_await answer(req, peer, services, gone);
    if (!w) co_return Ending::done;
    const boost::system::error_code written =
        co_await writeReply(stream, *w, version, keepAlive, head);
    if (broken) co_return isDisconnect(ec) ? Ending::done : Ending::lingering;
    if (written || !keepAlive) co_return Ending::done;
    if (buffer.size() == 0 && buffer.capacity() > keptBuffer) buffer.shrink_to_fit();
  }
}

}  // namespace websv
