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
  // Set once, by whoever set it before (the wait for the first bytes).
  if (!socket_.non_blocking()) socket_.non_blocking(true);
  inbound_ = BIO_new(BIO_s_mem());
  BIO* outbound = BIO_new_socket(static_cast<int>(socket_.native_handle()), BIO_NOCLOSE);
  if (!inbound_ || !outbound) {
    BIO_free(inbound_);
    BIO_free(outbound);
    throw std::bad_alloc();
  }
  SSL_set_bio(ssl_.get(), inbound_, outbound);
  SSL_set_accept_state(ssl_.get());
  // OpenSSL takes all that has come at once rather than a record's header
  // and then its body; what it has taken is used before the socket is read
  // again, as every step tries OpenSSL first.
  SSL_set_read_ahead(ssl_.get(), 1);
}

}  // namespace websv
