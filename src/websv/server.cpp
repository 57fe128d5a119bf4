// The HTTPS server: listeners, TLS settings, event loops and each connection's coroutine.
#include "websv/server.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#ifndef _WIN32
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "base/failure.hpp"
#include "base/fileio.hpp"
#include "base/platform.hpp"
#include "websv/connection.hpp"
#include "websv/tls.hpp"

namespace websv {
namespace {

namespace ssl = asio::ssl;
using asio::as_tuple;
using asio::awaitable;
using asio::use_awaitable;
using tcp = asio::ip::tcp;

constexpr unsigned short firstPort = 8443;
constexpr unsigned short lastPort = 8499;
constexpr std::string_view handshakeError = "http: TLS handshake error from ";
// The name of every thread that runs an event loop.
constexpr const char* loopThreadName = "lumetra-loop";

std::string peerOf(const tcp::socket& socket) {
  boost::system::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return "unknown peer";
  auto address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  std::string peer = address.to_string();
  if (address.is_v6()) peer = '[' + peer + ']';
  peer += ':';
  peer += std::to_string(endpoint.port());
  return peer;
}

bool bindAndListen(tcp::acceptor& acceptor, const tcp::endpoint& endpoint,
                   boost::system::error_code& ec) {
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return false;
  // The browser that the launcher starts must not inherit the port.
  platform::closeOnExec(acceptor.native_handle());
  if (endpoint.protocol() == tcp::v6()) acceptor.set_option(asio::ip::v6_only(true), ec);
#ifndef _WIN32
  // Lets a restarted program take its port back while old connections linger
  // in TIME_WAIT; it never allows two listeners on one port here.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  // Accepted connections inherit it: replies go out as they are written.
  boost::system::error_code ignored;
  acceptor.set_option(tcp::no_delay(true), ignored);
#ifdef TCP_CONGESTION
  // And Reno: the peers are on this machine, with no congestion between to
  // model. The system's default may be BBR, which holds segments back to
  // pace them: a client's acknowledgements then send much of a large reply
  // in the client's time, and wrk took 512 KiB replies 10-15% slower than
  // under Reno, which also cost the server less.
  static constexpr char reno[] = "reno";
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_CONGESTION, reno, sizeof reno - 1);
#endif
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

// Key exchange groups by their TLS numbers.
constexpr unsigned x25519 = 29, p256 = 23, p384 = 24;

unsigned twoBytes(const unsigned char* at) {
  return static_cast<unsigned>(at[0]) << 8 | at[1];
}

// The groups of a TLS list of two-byte lengths and entries (supported
// groups: the numbers alone; key shares: each number with its key).
std::vector<unsigned> groupsIn(const unsigned char* list, std::size_t size, bool keyed) {
  std::vector<unsigned> groups;
  if (size < 2 || twoBytes(list) != size - 2) return groups;
  for (std::size_t at = 2; at + 2 <= size;) {
    groups.push_back(twoBytes(list + at));
    at += 2;
    if (keyed) {
      if (at + 2 > size) break;
      at += 2 + twoBytes(list + at);
    }
  }
  return groups;
}

// A TLS 1.3 client sends a key share for the group it likes best and the
// server takes the first share of a group it has. Where that group is
// P-384 (a client's system may rank it first), working out the key costs
// each side over a millisecond, twenty times what X25519 or P-256 cost;
// a client that supports one of those is asked for it instead, at the
// price of one more round trip on the first connection alone.
int preferQuickGroups(SSL* ssl, int*, void*) {
  const unsigned char* shares = nullptr;
  const unsigned char* supported = nullptr;
  std::size_t sharesSize = 0, supportedSize = 0;
  if (!SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_key_share, &shares, &sharesSize) ||
      !SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &supported, &supportedSize)) {
    return SSL_CLIENT_HELLO_SUCCESS;
  }
  const auto quick = [](unsigned group) { return group == x25519 || group == p256; };
  // The first share of a group that the server has is the one it takes.
  for (unsigned group : groupsIn(shares, sharesSize, true)) {
    if (quick(group)) return SSL_CLIENT_HELLO_SUCCESS;
    if (group == p384) break;
  }
  const std::vector<unsigned> groups = groupsIn(supported, supportedSize, false);
  if (std::any_of(groups.begin(), groups.end(), quick)) {
    SSL_set1_groups_list(ssl, "X25519:prime256v1");
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

// TLS 1.2 and 1.3 only; for 1.2 only forward-secret AEAD suites; both in
// the server's order, AES-128-GCM first, which costs a quarter less than
// AES-256 per byte of reply; no compression, no renegotiation.
void configureTls(ssl::context& context) {
  SSL_CTX* tls = context.native_handle();
  SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(tls,
                          "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
                          "ECDHE-RSA-CHACHA20-POLY1305");
  SSL_CTX_set_ciphersuites(tls,
                           "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                           "TLS_CHACHA20_POLY1305_SHA256");
  SSL_CTX_set1_groups_list(tls, "X25519:prime256v1:secp384r1");
  SSL_CTX_set_client_hello_cb(tls, preferQuickGroups, nullptr);
  SSL_CTX_set_options(
      tls, SSL_OP_CIPHER_SERVER_PREFERENCE | SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // A peer that ends its input without close_notify still reads its reply:
  // the end reads as a close_notify would, not as a failed connection. HTTP
  // framing, not TLS, tells a cut request from a whole one.
  SSL_CTX_set_options(tls, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // An idle connection keeps no record buffers.
  SSL_CTX_set_mode(tls, SSL_MODE_RELEASE_BUFFERS);
  // Sessions resume from tickets alone: a server-side store would grow with
  // every client and be swept through on new connections.
  SSL_CTX_set_session_cache_mode(tls, SSL_SESS_CACHE_SERVER | SSL_SESS_CACHE_NO_INTERNAL);
}

// Before a connection closes on a peer that may still be sending: the
// peer is told that nothing more comes (its reply has been written), and
// what it sends is read and dropped until it closes too, is quiet for 2 s,
// or 5 s or 64 MiB have passed, as nginx's lingering close does. Closing
// with unread bytes would have the system reset the connection, and the
// peer's system drop the reply it has not yet read.
awaitable<void> closeLingering(tcp::socket& socket) {
  using namespace asio::experimental::awaitable_operators;
  constexpr auto quiet = std::chrono::seconds(2);
  constexpr std::size_t most = 64 << 20;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  boost::system::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  asio::steady_timer timer(socket.get_executor());
  char dropped[16 * 1024];
  for (std::size_t total = 0; !ec && total < most;) {
    timer.expires_at(std::min(deadline, std::chrono::steady_clock::now() + quiet));
    auto first = co_await (socket.async_read_some(asio::buffer(dropped), as_tuple(use_awaitable)) ||
                           timer.async_wait(as_tuple(use_awaitable)));
    if (first.index() == 1) co_return;
    std::size_t n = 0;
    std::tie(ec, n) = std::get<0>(first);
    total += n;
  }
}

// The event loops, one per worker thread, each with the number of
// connections it serves.
struct Loop {
  asio::io_context io{1};
  std::atomic<unsigned> connections = 0;
};
using Loops = std::vector<std::unique_ptr<Loop>>;

// One connection: wait for its first bytes, handshake, then read, answer,
// write until the peer is done, and shut down.
awaitable<void> serveConnection(tcp::socket socket, ssl::context& context, Services& services,
                                std::atomic<unsigned>& connections) {
  struct Served {
    std::atomic<unsigned>& connections;
    ~Served() { --connections; }
  } served{connections};
  TlsStream stream(std::move(socket), context.native_handle());
  const PeerName peer = [&stream] { return peerOf(stream.next_layer()); };
  auto [handshake, ignored] = co_await stream.async_handshake(as_tuple(use_awaitable));
  // A failed handshake's line would only be dropped by the error log.
  if (handshake) co_return;
  const Ending ending = co_await serveRequests(stream, peer, services);
  co_await stream.async_shutdown(as_tuple(use_awaitable));
  if (ending == Ending::lingering) co_await closeLingering(stream.next_layer());
}

// What escaped a connection's coroutine, or a handler of its loop (whose
// connection then goes with the handler), ends that connection alone.
void logEscaped(std::exception_ptr escaped) {
  if (escaped) logError("http: connection ended by an error: " + failureText(escaped));
}

// Runs a loop until it is stopped, on past whatever a handler lets escape.
void runLoop(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (...) {
      logEscaped(std::current_exception());
    }
  }
}

// Where a new connection is served: on the first loop that serves fewer
// than four, else on the one that serves fewest (the accepting loop among
// equals). A browser's handful keeps one loop awake, which finds the next
// request ready as it finishes one, rather than several loops that each
// go to sleep and are woken for every request (a fifth less processor time
// per request, where four connections in two loops of two kept both loops
// well short of busy); a client that opens one connection after another is
// served where it is accepted; more connections spread over all the loops.
Loop& loopFor(Loops& loops, Loop& accepting) {
  constexpr unsigned filled = 4;
  Loop* chosen = nullptr;
  for (const std::unique_ptr<Loop>& loop : loops) {
    if (loop->connections < filled) {
      chosen = loop.get();
      break;
    }
  }
  if (!chosen) {
    chosen = &accepting;
    for (const std::unique_ptr<Loop>& loop : loops) {
      if (loop->connections < chosen->connections) chosen = loop.get();
    }
  }
  ++chosen->connections;
  return *chosen;
}

// A connection taken, with the loop that serves it (and counts it already).
struct Taken {
  Loop* loop;
  tcp::socket socket;
};
// would_block when there was none to take after all.
using Accepted = std::variant<boost::system::error_code, Taken>;

#ifdef _WIN32
// Takes the next connection; the wait goes through the completion port, for
// the loop chosen before it (a socket stays with the port it was made for).
awaitable<Accepted> acceptNext(tcp::acceptor& acceptor, tcp, Loops& loops, Loop& accepting, bool) {
  Loop& served = loopFor(loops, accepting);
  auto [ec, socket] = co_await acceptor.async_accept(
      asio::any_io_executor(served.io.get_executor()), as_tuple(use_awaitable));
  if (ec) {
    --served.connections;
    co_return ec;
  }
  platform::closeOnExec(socket.native_handle());
  socket.set_option(tcp::no_delay(true), ec);
  co_return Taken{&served, std::move(socket)};
}
#else
// A socket that the event loop takes as made by itself, not handed in: it
// is non-blocking already, so nothing sets that again, and no other
// descriptor refers to it, so closing it takes it out of the event loop
// without a call of its own first.
struct AcceptedSocket : tcp::socket {
  using tcp::socket::basic_stream_socket;
  void adopt() {
    namespace ops = asio::detail::socket_ops;
    auto& state = impl_.get_implementation().state_;
    state = static_cast<ops::state_type>((state | ops::non_blocking) & ~ops::possible_dup);
  }
};

// Takes the next connection, non-blocking and closed on exec from the
// start (it inherits TCP_NODELAY from its listener), tried first without
// waiting when tryFirst.
awaitable<Accepted> acceptNext(tcp::acceptor& acceptor, tcp protocol, Loops& loops, Loop& accepting,
                               bool tryFirst) {
  if (!tryFirst) {
    auto [waited] = co_await acceptor.async_wait(tcp::acceptor::wait_read, as_tuple(use_awaitable));
    if (waited) co_return waited;
  }
  const int fd =
      ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // A connection that went before it was taken is no failure of the
    // listener: the next one is waited for.
    if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED || error == EPROTO ||
        error == EINTR) {
      co_return asio::error::would_block;
    }
    co_return boost::system::error_code(error, boost::system::system_category());
  }
  Loop& served = loopFor(loops, accepting);
  AcceptedSocket adopted(served.io);
  boost::system::error_code ec;
  adopted.assign(protocol, fd, ec);
  if (ec) {
    ::close(fd);
    --served.connections;
    co_return ec;
  }
  adopted.adopt();
  co_return Taken{&served, std::move(adopted)};
}
#endif

// Accepts connections for good. After a connection the listener is tried
// again before it is waited on: waiting takes one connection per turn of
// the accepting loop, which with full handshakes to do takes them slower
// than they come and leaves the other loops short of work. An accept
// error (no descriptors left), or what escapes taking a connection, is
// logged and retried after a pause that grows to a second.
awaitable<void> acceptLoop(tcp::acceptor& acceptor, tcp protocol, Loops& loops, Loop& accepting,
                           ssl::context& context, Services& services) {
  auto pause = std::chrono::milliseconds(5);
  asio::steady_timer timer(acceptor.get_executor());
  bool tryFirst = false;
  for (;;) {
    std::string failure;
    try {
      Accepted next = co_await acceptNext(acceptor, protocol, loops, accepting, tryFirst);
      tryFirst = false;
      if (const auto* ec = std::get_if<boost::system::error_code>(&next)) {
        if (*ec == asio::error::would_block) continue;
        failure = ec->message();
      } else {
        pause = std::chrono::milliseconds(5);
        tryFirst = true;
        auto& [loop, socket] = std::get<Taken>(next);
        asio::co_spawn(loop->io,
                       serveConnection(std::move(socket), context, services, loop->connections),
                       logEscaped);
        continue;
      }
    } catch (...) {
      failure = failureText(std::current_exception());
    }
    logError("http: Accept error: " + failure + "; retrying in " + std::to_string(pause.count()) +
             "ms");
    timer.expires_after(pause);
    co_await timer.async_wait(as_tuple(use_awaitable));
    pause = std::min(pause * 2, std::chrono::milliseconds(1000));
  }
}

// Reads cert/*.pem into context; the cause when they cannot be read or used.
// The files are read here rather than by OpenSSL so that they are opened
// like every other file of the program (on Windows by their extended path).
std::optional<std::string> loadCertificate(ssl::context& context) {
  std::error_code ec;
  std::optional<std::string> certificate = readWholeFile("cert/cert.pem", ec);
  std::optional<std::string> key = certificate ? readWholeFile("cert/key.pem", ec) : std::nullopt;
  if (!key) return ec.message();
  try {
    context.use_certificate_chain(asio::buffer(*certificate));
    context.use_private_key(asio::buffer(*key), ssl::context::pem);
  } catch (const boost::system::system_error& e) {
    return e.code().message();
  }
  return std::nullopt;
}

// Starts the loops and serves until the process ends; returns with the
// error text sent when the start fails, and throws what the start throws.
void startAndServe(Rendezvous<int>& portQueue, Rendezvous<std::string>& errorQueue) {
  // As many descriptors as the system allows this process: each connection
  // takes one.
  platform::raiseOpenFileLimit();
  platform::keepReplyMemory();
  Loops loops;
  const unsigned count = loopCount(platform::processorsGiven());
  for (unsigned i = 0; i < count; ++i) {
    loops.push_back(std::make_unique<Loop>());
    // The loop's event queue is made now rather than with the first
    // connection it serves: the descriptors held do not grow later.
    asio::steady_timer made(loops.back()->io);
  }
  Loop& accepting = *loops.front();
  asio::io_context& first = accepting.io;

  Listeners listeners;
  std::optional<unsigned short> port = scanPorts(first, listeners);
  if (!port) {
    errorQueue.send("すべてのポートが使用中でした");
    return;
  }

  ssl::context context(ssl::context::tls_server);
  if (std::optional<std::string> failure = loadCertificate(context)) {
    // The port stays taken, unserved, for as long as the process lives.
    listeners.v4->release();
    if (listeners.v6) listeners.v6->release();
    errorQueue.send("証明書読み込み失敗: " + *failure);
    return;
  }
  configureTls(context);
  Services services;

  asio::co_spawn(first, acceptLoop(*listeners.v4, tcp::v4(), loops, accepting, context, services),
                 logEscaped);
  if (listeners.v6) {
    asio::co_spawn(first, acceptLoop(*listeners.v6, tcp::v6(), loops, accepting, context, services),
                   logEscaped);
  }
  // The loops run for good; what they share lives here as long as they do.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
  for (auto& loop : loops) guards.push_back(asio::make_work_guard(loop->io));
  std::vector<std::jthread> workers;
  try {
    for (std::size_t i = 1; i < loops.size(); ++i) {
      workers.emplace_back([&io = loops[i]->io] {
        platform::nameThisThread(loopThreadName);
        runLoop(io);
      });
    }
  } catch (...) {
    // The threads started end before what they serve goes.
    for (auto& loop : loops) loop->io.stop();
    throw;
  }
  portQueue.send(*port);
  runLoop(first);
}

void serve(Rendezvous<int>& portQueue, Rendezvous<std::string>& errorQueue) {
  platform::nameThisThread(loopThreadName);
  try {
    startAndServe(portQueue, errorQueue);
  } catch (...) {
    // Only the start throws: once the port is out, the loops catch what
    // escapes them.
    errorQueue.send(failureText(std::current_exception()));
  }
}

}  // namespace

unsigned loopCount(unsigned processors) {
  return std::clamp(processors, 1u, 3u);
}

std::size_t filteredLogger::Write(std::string_view line, std::error_code&) const {
  // Only the handshake lines themselves: a request path may hold the words.
  // The console takes every other line whole, or counts it as dropped.
  if (!line.starts_with(handshakeError)) orig(line);
  return line.size();
}

void Main(Rendezvous<int>& portQueue, Rendezvous<std::string>& errorQueue) {
  // This thread runs the first event loop. A thread that cannot be made
  // throws to the caller, whose start fails.
  std::thread(serve, std::ref(portQueue), std::ref(errorQueue)).detach();
}

}  // namespace websv
