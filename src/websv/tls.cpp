// The TLS stream over a non-blocking socket.
#include "websv/tls.hpp"

#include <algorithm>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <winsock2.h>

#include <climits>
#else
#include <sys/socket.h>
#endif

namespace websv {

namespace {

// OpenSSL reads records from the stream's buffer through this: what has come
// is taken, an empty buffer asks to be tried again, and an empty one after
// the peer's end is the end of the stream.
int readRecords(BIO* bio, char* into, std::size_t size, std::size_t* read) {
  auto& in = *static_cast<Records*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const std::size_t n = std::min(size, in.end - in.at);
  if (n == 0) {
    if (!in.ended) BIO_set_retry_read(bio);
    *read = 0;
    return 0;
  }
  std::memcpy(into, in.bytes.data() + in.at, n);
  in.at += n;
  *read = n;
  return 1;
}

// OpenSSL writes records to the socket through this, as they are made; a
// full socket asks to be tried again.
int writeRecords(BIO* bio, const char* from, std::size_t size, std::size_t* written) {
  const auto& out = *static_cast<const Records*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
#ifdef _WIN32
  const int n = send(static_cast<SOCKET>(out.socket), from,
                     static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
  if (n == SOCKET_ERROR) {
    if (WSAGetLastError() == WSAEWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
#else
  ssize_t n;
  do {
    n = send(out.socket, from, size, MSG_NOSIGNAL | (out.more ? MSG_MORE : 0));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return 0;
  }
#endif
  *written = static_cast<std::size_t>(n);
  return 1;
}

long controlRecords(BIO* bio, int command, long, void*) {
  const auto& in = *static_cast<const Records*>(BIO_get_data(bio));
  switch (command) {
    case BIO_CTRL_PENDING:
      return static_cast<long>(in.end - in.at);
    case BIO_CTRL_EOF:
      return in.at == in.end && in.ended;
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

// Made once and never changed: every stream's records go through it.
const BIO_METHOD* recordsMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "records");
    if (!made || !BIO_meth_set_read_ex(made, readRecords) ||
        !BIO_meth_set_write_ex(made, writeRecords) || !BIO_meth_set_ctrl(made, controlRecords)) {
      throw std::bad_alloc();
    }
    return made;
  }();
  return method;
}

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
    default:
      attempt.ec = {static_cast<int>(ERR_get_error()), asio::error::get_ssl_category()};
  }
  return attempt;
}

TlsStream::TlsStream(asio::ip::tcp::socket socket, SSL_CTX* context)
    : socket_(std::move(socket)), context_(context) {
  // Set once, by whoever set it before (the accept).
  if (!socket_.non_blocking()) socket_.non_blocking(true);
}

bool TlsStream::readFirstBytes(boost::system::error_code& ec) {
  // Read on this thread's stack, then kept: a connection holds a buffer only
  // once it has sent something.
  std::array<char, sizeof(Records::bytes)> first;
  const std::size_t n = socket_.read_some(asio::buffer(first), ec);
  if (ec == asio::error::would_block) return true;
  if (ec) return false;
  auto records = std::make_unique_for_overwrite<Records>();
  std::memcpy(records->bytes.data(), first.data(), n);
  records->end = n;
  records->socket = socket_.native_handle();
  std::unique_ptr<SSL, void (*)(SSL*)> ssl(SSL_new(context_), SSL_free);
  BIO* bio = BIO_new(recordsMethod());
  if (!ssl || !bio) {
    BIO_free(bio);
    ec = asio::error::no_memory;
    return false;
  }
  BIO_set_data(bio, records.get());
  BIO_set_init(bio, 1);
  // One BIO both ways: SSL_set_bio takes a single reference for the pair.
  SSL_set_bio(ssl.get(), bio, bio);
  SSL_set_accept_state(ssl.get());
  // OpenSSL takes all that has come at once rather than a record's header
  // and then its body; what it has taken is used before the socket is read
  // again, as every step tries OpenSSL first.
  SSL_set_read_ahead(ssl.get(), 1);
  ssl_ = std::move(ssl);
  records_ = std::move(records);
  return true;
}

bool TlsStream::closedWhileWriting() {
  if (SSL_version(ssl_.get()) >= TLS1_3_VERSION) return false;
  Records& in = *records_;
  // What OpenSSL has not taken yet is still to be looked at by a read.
  if (in.at != in.end || in.ended) return false;
  boost::system::error_code ec;
  const std::size_t n = socket_.read_some(asio::buffer(in.bytes), ec);
  // The end of the peer's input is left for the next read to find.
  if (ec) return false;
  in.at = 0;
  in.end = n;
  char byte;
  std::size_t peeked = 0;
  if (SSL_peek_ex(ssl_.get(), &byte, 1, &peeked) == 1) return false;
  return SSL_get_error(ssl_.get(), 0) == SSL_ERROR_ZERO_RETURN;
}

}  // namespace websv
