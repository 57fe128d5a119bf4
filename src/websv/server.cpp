#include "websv/server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "console.hpp"
#include "http/urlpath.hpp"
#include "websv/handler.hpp"
#include "websv/sniff.hpp"

namespace websv {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wire = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr unsigned short firstPort = 8443;
constexpr unsigned short lastPort = 8499;
constexpr std::size_t bodyLimit = 8 * 1024 * 1024;
constexpr std::size_t headerLimit = 1024 * 1024;
constexpr std::string_view handshakeError = "http: TLS handshake error from ";

std::FILE* standardError() {
  return stderr;
}

// Lines hold outside text (paths, keys, peers' messages), printed safely.
void logError(const std::string& line) {
  std::error_code ec;
  filteredLogger{standardError}.Write(console::printable(line) + "\n", ec);
}

std::string peerOf(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "unknown peer";
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address.is_v6() ? "[" + address.to_string() + "]:" + std::to_string(endpoint.port())
                         : address.to_string() + ":" + std::to_string(endpoint.port());
}

bool bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                   boost::system::error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return false;
  if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
#ifndef _WIN32
  // Lets a restarted program take its port back while old connections linger
  // in TIME_WAIT; it never allows two listeners on one port here.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
  acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) acceptor.close();
  return !ec;
}

// The listeners of one port: 127.0.0.1, and ::1 where the system has IPv6.
// The player's data is offered to this machine alone.
struct Listeners {
  std::optional<tcp::acceptor> v4, v6;
};

// Takes port on both loopback addresses, or on none: a port that another
// program holds on either is left to it.
bool listenOn(asio::io_context& io, Listeners& listeners, unsigned short port) {
  boost::system::error_code ec;
  tcp::acceptor v4(io);
  if (!bindAndListen(v4, {asio::ip::address_v4::loopback(), port}, ec)) return false;
  tcp::acceptor v6(io);
  if (bindAndListen(v6, {asio::ip::address_v6::loopback(), port}, ec)) {
    listeners.v6.emplace(std::move(v6));
  } else if (ec == asio::error::address_in_use || ec == asio::error::access_denied) {
    return false;
  }
  listeners.v4.emplace(std::move(v4));
  return true;
}

std::optional<unsigned short> scanPorts(asio::io_context& io, Listeners& listeners) {
  for (unsigned port = firstPort; port <= lastPort; ++port) {
    if (listenOn(io, listeners, static_cast<unsigned short>(port))) {
      return static_cast<unsigned short>(port);
    }
  }
  return std::nullopt;
}

Reply badRequest(int status) {
  Reply w;
  w.status = status;
  return w;
}

// Maps one parsed request to its reply: malformed targets get 400, unclean
// paths a redirect to their clean form, everything else the dispatcher.
Reply respond(wire::request<wire::string_body>& req, const std::string& peer) {
  std::string_view target = req.target();
  if (target.starts_with("http://") || target.starts_with("https://")) {
    std::size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  if (!target.starts_with('/')) return badRequest(400);
  std::size_t mark = target.find('?');
  std::string_view rawPath = target.substr(0, mark);
  std::string query(mark == std::string_view::npos ? "" : target.substr(mark + 1));
  std::optional<std::string> path = http::percentDecode(rawPath);
  if (!path) return badRequest(400);

  Reply w;
  std::string method(req.method_string());
  if (method != "CONNECT") {
    std::string clean = http::cleanPath(*path);
    if (clean != *path) {
      w.status = 301;
      w.location = http::escapePath(clean) + (query.empty() ? "" : "?" + query);
      return w;
    }
  }

  // HEAD gets what GET would; the body is left out when the reply is written.
  if (method == "HEAD") method = "GET";
  Request r{std::move(method), std::move(*path), std::move(query), std::move(req.body())};
  try {
    handler(w, r);
  } catch (const Aborted& aborted) {
    logError("http: aborted request from " + peer + " for " + r.path + ": " + aborted.what());
    w = Reply{};
    w.status = aborted.status;
  } catch (const std::exception& e) {
    logError("http: failed request from " + peer + " for " + r.path + ": " + e.what());
    w = Reply{};
    w.status = 500;
  }
  if (w.contentType.empty() && !w.body.empty()) w.contentType = sniffContentType(w.body);
  return w;
}

template <class Stream>
void writeReply(Stream& stream, Reply& w, unsigned version, bool keepAlive, bool headOnly,
                boost::system::error_code& ec) {
  wire::response<wire::string_body> res{static_cast<wire::status>(w.status), version};
  if (!w.location.empty()) res.set(wire::field::location, w.location);
  if (!w.contentType.empty()) res.set(wire::field::content_type, w.contentType);
  res.content_length(w.body.size());
  res.keep_alive(keepAlive);
  if (headOnly) {
    wire::response_serializer<wire::string_body> sr{res};
    wire::write_header(stream, sr, ec);
  } else {
    res.body() = std::move(w.body);
    wire::write(stream, res, ec);
  }
}

bool isDisconnect(const boost::system::error_code& ec) {
  return ec == wire::error::end_of_stream || ec == wire::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == ssl::error::stream_truncated ||
         ec.category() != wire::make_error_code(wire::error::bad_target).category();
}

// Reads one request; a client that waits for "100 Continue" before sending its
// body is told to go on.
template <class Stream>
void readRequest(Stream& stream, beast::flat_buffer& buffer,
                 wire::request_parser<wire::string_body>& parser, boost::system::error_code& ec) {
  wire::read_header(stream, buffer, parser, ec);
  if (ec) return;
  // HTTP/1.0 clients do not know the interim answer.
  if (parser.get().version() >= 11 &&
      beast::iequals(parser.get()[wire::field::expect], "100-continue")) {
    wire::response<wire::empty_body> goOn{wire::status::continue_, parser.get().version()};
    wire::write(stream, goOn, ec);
    if (ec) return;
  }
  wire::read(stream, buffer, parser, ec);
}

// One connection: handshake, then read, handle, write until the peer is done.
void serveConnection(tcp::socket socket, ssl::context& context) {
  const std::string peer = peerOf(socket);
  beast::ssl_stream<tcp::socket> stream(std::move(socket), context);
  boost::system::error_code ec;
  stream.handshake(ssl::stream_base::server, ec);
  if (ec) {
    logError(std::string(handshakeError) + peer + ": " + ec.message());
    return;
  }
  beast::flat_buffer buffer;
  for (;;) {
    wire::request_parser<wire::string_body> parser;
    parser.header_limit(headerLimit);
    parser.body_limit(bodyLimit);
    readRequest(stream, buffer, parser, ec);
    if (ec) {
      // Malformed or oversized requests get an answer before the connection
      // closes; a peer that went away gets none.
      if (isDisconnect(ec)) break;
      int status = ec == wire::error::body_limit     ? 413
                   : ec == wire::error::header_limit ? 431
                                                     : 400;
      Reply w = badRequest(status);
      writeReply(stream, w, 11, false, false, ec);
      break;
    }
    auto& req = parser.get();
    const bool keepAlive = req.keep_alive();
    const bool head = req.method() == wire::verb::head;
    const unsigned version = req.version();
    Reply w = respond(req, peer);
    writeReply(stream, w, version, keepAlive, head, ec);
    if (ec || !keepAlive) break;
  }
  stream.shutdown(ec);
}

// Accepts connections for good, each served on a thread of its own. An
// accept error (no descriptors left, a connection reset before it was
// taken) is logged and retried after a pause that grows to a second.
void acceptLoop(tcp::acceptor& acceptor, ssl::context& context) {
  auto pause = std::chrono::milliseconds(5);
  for (;;) {
    tcp::socket socket(acceptor.get_executor());
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    if (ec) {
      logError("http: Accept error: " + ec.message() + "; retrying in " +
               std::to_string(pause.count()) + "ms");
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(1000));
      continue;
    }
    pause = std::chrono::milliseconds(5);
    socket.set_option(tcp::no_delay(true), ec);
    std::thread(serveConnection, std::move(socket), std::ref(context)).detach();
  }
}

void serve(Rendezvous<int>& portQueue, Rendezvous<std::string>& errorQueue) {
  asio::io_context io;
  Listeners listeners;
  std::optional<unsigned short> port = scanPorts(io, listeners);
  if (!port) {
    errorQueue.send("すべてのポートが使用中でした");
    return;
  }

  ssl::context context(ssl::context::tls_server);
  try {
    context.use_certificate_chain_file("cert/cert.pem");
    context.use_private_key_file("cert/key.pem", ssl::context::pem);
  } catch (const boost::system::system_error& e) {
    // The port stays taken, unserved, for as long as the process lives.
    listeners.v4->release();
    if (listeners.v6) listeners.v6->release();
    errorQueue.send("証明書読み込み失敗: " + e.code().message());
    return;
  }

  portQueue.send(*port);
  // Neither loop returns, so what they share here lives as long as they do.
  if (listeners.v6) std::thread(acceptLoop, std::ref(*listeners.v6), std::ref(context)).detach();
  acceptLoop(*listeners.v4, context);
}

}  // namespace

std::size_t filteredLogger::Write(std::string_view line, std::error_code& ec) const {
  // Only the handshake lines themselves: a request path may hold the words.
  if (line.starts_with(handshakeError)) return line.size();
  std::FILE* out = orig();
  std::size_t written = std::fwrite(line.data(), 1, line.size(), out);
  if (std::fflush(out) != 0 || written != line.size()) {
    ec = std::error_code(errno, std::generic_category());
  }
  return written;
}

void Main(Rendezvous<int>& portQueue, Rendezvous<std::string>& errorQueue) {
  std::thread(serve, std::ref(portQueue), std::ref(errorQueue)).detach();
}

}  // namespace websv
