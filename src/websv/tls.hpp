// A TLS connection whose records go out straight from OpenSSL to the socket,
// as nginx has it, and come in through the stream's own small buffer, filled
// by the event loop's reads and decrypted by OpenSSL from there. A stream
// that hands records both ways through a buffer pair copies every byte twice
// more and makes more calls per record.
#pragma once
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <array>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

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

// What OpenSSL reads records from and writes them to: the records that have
// come and that it has not yet taken, and the socket.
struct Records {
  std::array<char, 4096> bytes;  // a request, or a good part of a record, at once
  std::size_t at = 0, end = 0;
  bool ended = false;  // the peer will send nothing more
#ifdef _WIN32
  std::uintptr_t socket;  // a SOCKET
#else
  int socket;
#endif
  // More records follow the one being written at once: the system may hold
  // it back to send them together, in fewer and larger segments.
  bool more = false;
};

// The server side of a TLS connection on a non-blocking socket, usable
// wherever an asynchronous stream is. Records are read with the event loop's
// read, which tries the socket first and waits only when it is empty, so
// that waiting for a request costs no change of the socket's registration;
// OpenSSL decrypts them from the stream's buffer. Records are written by
// OpenSSL itself. The TLS state and the buffer are made when the first bytes
// have come: a connection that has sent nothing holds neither.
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

  // Writes the first buffer given, marked as followed by more when the next
  // buffers follow; else all its records but the last, so marked, or the
  // last: a reply of several records leaves as one, as a stream writing them
  // one by one would not. Writes the same records as writing the buffer at
  // once.
  //
  // Under TLS 1.2 a peer's close_notify ends the writing: what has come is
  // looked at before the first try, and a close_notify among it fails the
  // write as eof.
  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    const auto from = first<asio::const_buffer>(buffers);
    const bool followed = asio::buffer_size(buffers) > from.size();
    return run(
        [this, from, followed, looked = false](SSL* ssl, std::size_t& n) mutable {
          if (from.size() == 0) return 1;
          // A retry continues a record already begun: only the first try looks.
          if (!std::exchange(looked, true) && closedWhileWriting()) return 0;
          const std::size_t lead =
              followed ? from.size() : (from.size() - 1) / recordSize * recordSize;
          records_->more = lead > 0;
          const int result = SSL_write_ex(ssl, from.data(), lead > 0 ? lead : from.size(), &n);
          records_->more = false;
          return result;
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

  // Attempts step, reads the socket or waits for it as often as it asks,
  // and completes. A step done at once completes inline, saving a trip
  // through the event loop, but only so many times in a row: each inline
  // completion runs the caller on this stack, which a peer that keeps the
  // stream busy would otherwise grow without end.
  template <class Step, class Token>
  auto run(Step step, Token& token) {
    return asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, step, reading = false, started = false](
            auto& self, boost::system::error_code ec = {}, std::size_t n = 0) mutable {
          if (reading && ec == asio::error::eof) {
            records_->ended = true;
          } else if (ec) {
            return self.complete(ec, 0);
          } else if (reading) {
            records_->at = 0;
            records_->end = n;
          }
          reading = false;
          // A cancellation that came while no wait or read was under way
          // reached none: it is taken up before the next one starts.
          const bool cancelled = self.cancelled() != asio::cancellation_type::none;
          if (!ssl_) {
            // The first bytes are read as soon as they have come.
            if (!readFirstBytes(ec)) return self.complete(ec, 0);
            if (!ssl_) {
              if (cancelled) return self.complete(asio::error::operation_aborted, 0);
              started = true;
              return socket_.async_wait(asio::socket_base::wait_read, std::move(self));
            }
          }
          if (ERR_peek_error() != 0) ERR_clear_error();
          std::size_t bytes = 0;
          const int result = step(ssl_.get(), bytes);
          const TlsAttempt attempt = tlsOutcome(ssl_.get(), result, bytes);
          if (attempt.wait) {
            if (cancelled) return self.complete(asio::error::operation_aborted, 0);
            started = true;
            inlineRun_ = 0;
            if (*attempt.wait != asio::socket_base::wait_read) {
              return socket_.async_wait(*attempt.wait, std::move(self));
            }
            reading = true;
            return socket_.async_read_some(asio::buffer(records_->bytes), std::move(self));
          }
          if (started || ++inlineRun_ < inlineLimit)
            return self.complete(attempt.ec, attempt.bytes);
          inlineRun_ = 0;
          asio::post(socket_.get_executor(), [self = std::move(self), attempt]() mutable {
            self.complete(attempt.ec, attempt.bytes);
          });
        },
        token, socket_);
  }

  // Reads what has come of the peer's first bytes without waiting and, once
  // something has, makes the TLS state. False, with ec set, when the peer
  // went before sending anything or the state cannot be made; true with no
  // TLS state yet while nothing has come.
  bool readFirstBytes(boost::system::error_code& ec);

  // Whether the peer of a TLS 1.2 connection has sent close_notify, found
  // from what has come without waiting; true leaves SSL_get_error telling
  // it. A half-close under TLS 1.3 and a plain end of the peer's input end
  // no writing. Application data that came is kept for the next read.
  bool closedWhileWriting();

  static constexpr int inlineLimit = 16;
  // The most plaintext OpenSSL puts in one record.
  static constexpr std::size_t recordSize = 16 * 1024;

  asio::ip::tcp::socket socket_;
  SSL_CTX* context_;
  // Made with the TLS state, and gone after it: the state's BIO points here
  // until SSL_free is done.
  std::unique_ptr<Records> records_;
  std::unique_ptr<SSL, void (*)(SSL*)> ssl_{nullptr, SSL_free};
  int inlineRun_ = 0;  // steps completed inline since the last wait
};

}  // namespace websv
