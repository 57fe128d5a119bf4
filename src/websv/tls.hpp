// A TLS connection whose records go straight between OpenSSL and the socket,
// as nginx has it. A stream that hands records through a buffer pair copies
// every byte twice more and makes more calls per record.
#pragma once
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <memory>
#include <optional>

namespace websv {

namespace asio = boost::asio;

// Outcome of one attempt at a TLS step: done (with bytes moved and maybe an
// error), or the socket readiness it waits for.
struct TlsAttempt {
  std::optional<asio::socket_base::wait_type> wait;
  boost::system::error_code ec;
  std::size_t bytes = 0;
};

// What the result of a call such as SSL_read_ex, made on a cleared error
// queue, comes to. Failures become error codes: close_notify is eof, a peer
// gone without it asio's stream_truncated.
TlsAttempt tlsOutcome(SSL* ssl, int result, std::size_t bytes);

// The server side of a TLS connection on a non-blocking socket, usable
// wherever an asynchronous stream is.
class TlsStream {
 public:
  using executor_type = asio::ip::tcp::socket::executor_type;

  TlsStream(asio::ip::tcp::socket socket, SSL_CTX* context);

  executor_type get_executor() { return socket_.get_executor(); }

  // The connection's socket, under the TLS records.
  asio::ip::tcp::socket& next_layer() { return socket_; }

  template <class Token>
  auto async_handshake(Token&& token) {
    return run([](SSL* ssl, std::size_t&) { return SSL_do_handshake(ssl); }, token);
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    const auto into = first<asio::mutable_buffer>(buffers);
    return run(
        [into](SSL* ssl, std::size_t& n) {
          return into.size() == 0 || SSL_read_ex(ssl, into.data(), into.size(), &n);
        },
        token);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    const auto from = first<asio::const_buffer>(buffers);
    return run(
        [from](SSL* ssl, std::size_t& n) {
          return from.size() == 0 || SSL_write_ex(ssl, from.data(), from.size(), &n);
        },
        token);
  }

  // Sends close_notify; the peer's own is not waited for.
  template <class Token>
  auto async_shutdown(Token&& token) {
    return run([](SSL* ssl, std::size_t&) { return SSL_shutdown(ssl) >= 0 ? 1 : -1; }, token);
  }

 private:
  // The first buffer with room, as a stream moves no more at once; an empty
  // one when there is none, which moves nothing.
  template <class Buffer, class Buffers>
  static Buffer first(const Buffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      const Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  // Attempts step, waits for the socket as often as it asks, and completes.
  // A step done at once completes through the executor, as asio's own
  // operations never complete inside their initiation.
  template <class Step, class Token>
  auto run(Step step, Token& token) {
    return asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, step, started = false](auto& self, boost::system::error_code waited = {}) mutable {
          if (waited) return self.complete(waited, 0);
          ERR_clear_error();
          std::size_t bytes = 0;
          const int result = step(ssl_.get(), bytes);
          const TlsAttempt attempt = tlsOutcome(ssl_.get(), result, bytes);
          if (attempt.wait) {
            started = true;
            return socket_.async_wait(*attempt.wait, std::move(self));
          }
          if (started) return self.complete(attempt.ec, attempt.bytes);
          asio::post(socket_.get_executor(), [self = std::move(self), attempt]() mutable {
            self.complete(attempt.ec, attempt.bytes);
          });
        },
        token, socket_);
  }

  asio::ip::tcp::socket socket_;
  std::unique_ptr<SSL, void (*)(SSL*)> ssl_;
};

}  // namespace websv
