// The TLS stream over a non-blocking socket.
#include "websv/tls.hpp"

#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <new>

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace websv {

namespace {

int lastSocketError() {
#ifdef _WIN32
  return WSAGetLastError();
#else
  return errno;
#endif
}

}  // namespace

TlsAttempt tlsOutcome(SSL* ssl, int result, std::size_t bytes) {
  TlsAttempt attempt;
  if (result > 0) {
    attempt.bytes = bytes;
    return attempt;
  }
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      attempt.wait = asio::socket_base::wait_read;
      break;
    case SSL_ERROR_WANT_WRITE:
      attempt.wait = asio::socket_base::wait_write;
      break;
    case SSL_ERROR_ZERO_RETURN:
      attempt.ec = asio::error::eof;
      break;
    case SSL_ERROR_SYSCALL: {
      const int error = lastSocketError();
      attempt.ec = error != 0 ? boost::system::error_code(error, boost::system::system_category())
                              : boost::system::error_code(asio::ssl::error::stream_truncated);
      break;
    }
    default: {
      const unsigned long error = ERR_get_error();
      if (ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
        attempt.ec = asio::ssl::error::stream_truncated;
      } else {
        attempt.ec = {static_cast<int>(error), asio::error::get_ssl_category()};
      }
    }
  }
  return attempt;
}

TlsStream::TlsStream(asio::ip::tcp::socket socket, SSL_CTX* context)
    : socket_(std::move(socket)), ssl_(SSL_new(context), SSL_free) {
  if (!ssl_) throw std::bad_alloc();
  socket_.non_blocking(true);
  SSL_set_fd(ssl_.get(), static_cast<int>(socket_.native_handle()));
  SSL_set_accept_state(ssl_.get());
  // A request fits in one read rather than a read for each record's header
  // and another for its body; what is read ahead is taken before the next
  // wait, as every step tries OpenSSL before the socket.
  SSL_set_read_ahead(ssl_.get(), 1);
}

}  // namespace websv
