#include "websv/tls.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <string>
#include <thread>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The client's blocking socket, the same calls on either system.
#ifdef _WIN32
using Socket = SOCKET;
void limitWaits(Socket s) {
  const DWORD most = 20'000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&most), sizeof most);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&most), sizeof most);
}
void closeSocket(Socket s) {
  ::closesocket(s);
}
#else
using Socket = int;
void limitWaits(Socket s) {
  const timeval most{20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &most, sizeof most);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &most, sizeof most);
}
void closeSocket(Socket s) {
  ::close(s);
}
#endif

// A server context with a fresh self-signed key.
std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> serverContext() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_sign(cert.get(), key.get(), EVP_sha256());
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_server_method()),
                                                            SSL_CTX_free);
  SSL_CTX_use_certificate(context.get(), cert.get());
  SSL_CTX_use_PrivateKey(context.get(), key.get());
  return context;
}

// A stream over a loopback connection whose handshake is done, and its
// client, which speaks the given TLS version and blocks on its socket.
struct Connected {
  explicit Connected(int version)
      : serverTls(serverContext()), clientTls(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
    SSL_CTX_set_min_proto_version(clientTls.get(), version);
    SSL_CTX_set_max_proto_version(clientTls.get(), version);
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    // A socket of the system's own: the client blocks on it, outside any
    // event loop (Windows cannot take a socket back from one).
    clientFd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(acceptor.local_endpoint().port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(clientFd, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A server that hangs fails the test instead of stopping it.
    limitWaits(clientFd);
    stream.emplace(acceptor.accept(), serverTls.get());
    client.reset(SSL_new(clientTls.get()));
    SSL_set_fd(client.get(), static_cast<int>(clientFd));
    std::optional<error_code> handshake;
    bool connected = false;
    std::thread connecting([&] { connected = SSL_connect(client.get()) == 1; });
    stream->async_handshake([&](error_code ec, std::size_t) { handshake = ec; });
    io.run();
    io.restart();
    connecting.join();
    ready = connected && handshake == error_code();
  }
  ~Connected() {
    stream.reset();
    closeSocket(clientFd);
  }
  Connected(const Connected&) = delete;
  Connected& operator=(const Connected&) = delete;

  // Reads until the server closes; the bytes read and whether the server
  // ended with close_notify.
  std::pair<std::size_t, bool> readToEnd() {
    std::string piece(64 * 1024, '\0');
    std::size_t total = 0, n = 0;
    while (SSL_read_ex(client.get(), piece.data(), piece.size(), &n) == 1) total += n;
    return {total, SSL_get_error(client.get(), 0) == SSL_ERROR_ZERO_RETURN};
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> serverTls, clientTls;
  asio::io_context io;
  std::optional<websv::TlsStream> stream;
  Socket clientFd{};
  std::unique_ptr<SSL, decltype(&SSL_free)> client{nullptr, SSL_free};
  bool ready = false;
};

// A read cancelled while none of the socket reads it is made of is under
// way ends at the next of them, not when the peer sends more: here the peer
// has sent more of an unfinished record than the stream reads at once, so
// the first socket read is done before the cancellation comes.
TEST(TlsStream, ACancellationBetweenItsSocketReadsEndsTheRead) {
  Connected c(TLS1_3_VERSION);
  ASSERT_TRUE(c.ready);
  // An application data record that announces 16,000 bytes, 6,000 of them sent.
  const std::string unfinished = std::string("\x17\x03\x03\x3e\x80", 5) + std::string(6000, 'x');
  ASSERT_EQ(::send(c.clientFd, unfinished.data(), static_cast<int>(unfinished.size()), 0),
            static_cast<int>(unfinished.size()));
  while (c.stream->next_layer().available() < unfinished.size()) std::this_thread::yield();

  asio::cancellation_signal signal;
  std::optional<error_code> read;
  char into[256];
  c.stream->async_read_some(
      asio::buffer(into),
      asio::bind_cancellation_slot(signal.slot(), [&](error_code ec, std::size_t) { read = ec; }));
  signal.emit(asio::cancellation_type::terminal);
  while (c.io.poll() > 0) {
  }
  ASSERT_TRUE(read) << "the read still waits for the peer";
  EXPECT_EQ(*read, asio::error::operation_aborted);
}

// A client that sends close_notify once the first bytes of a long reply have
// come: under TLS 1.2 the writing ends soon after (the rest would be
// discarded), and the stream's own close_notify answers it; TLS 1.3 allows
// a half-close, and the whole reply goes out.
TEST(TlsStream, APeersCloseNotifyEndsALongWriteUnderTls12Only) {
  const std::string reply(64 << 20, 'r');
  struct Case {
    int version;
    bool whole;
  } cases[] = {{TLS1_2_VERSION, false}, {TLS1_3_VERSION, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    Connected c(k.version);
    ASSERT_TRUE(c.ready);
    std::pair<std::size_t, bool> received;
    std::thread reading([&] {
      char first[1];
      std::size_t n = 0;
      if (SSL_read_ex(c.client.get(), first, 1, &n) != 1) return;
      SSL_shutdown(c.client.get());
      received = c.readToEnd();
      received.first += n;
    });
    std::optional<error_code> written;
    std::size_t writtenBytes = 0;
    asio::async_write(*c.stream, asio::buffer(reply), [&](error_code ec, std::size_t n) {
      written = ec;
      writtenBytes = n;
      c.stream->async_shutdown([](error_code, std::size_t) {});
    });
    c.io.run();
    c.stream->next_layer().shutdown(tcp::socket::shutdown_send);
    reading.join();
    ASSERT_TRUE(written);
    if (k.whole) {
      EXPECT_EQ(*written, error_code());
      EXPECT_EQ(received.first, reply.size());
    } else {
      EXPECT_EQ(*written, asio::error::eof);
      EXPECT_LT(writtenBytes, reply.size() / 4);
      EXPECT_LT(received.first, reply.size() / 4);
    }
    EXPECT_TRUE(received.second) << "no close_notify came";
  }
}

// What a TLS 1.2 client sends while a long reply is written, a next request,
// is kept for the read that follows the reply.
TEST(TlsStream, DataThatComesDuringAWriteIsKeptForTheNextRead) {
  const std::string reply(32 << 20, 'r');
  const std::string next = "GET /next HTTP/1.1\r\n\r\n";
  Connected c(TLS1_2_VERSION);
  ASSERT_TRUE(c.ready);
  std::size_t received = 0;
  std::thread reading([&] {
    std::string piece(64 * 1024, '\0');
    std::size_t n = 0;
    if (SSL_read_ex(c.client.get(), piece.data(), 1, &n) != 1) return;
    received = n;
    if (SSL_write_ex(c.client.get(), next.data(), next.size(), &n) != 1) return;
    while (received < reply.size() &&
           SSL_read_ex(c.client.get(), piece.data(), piece.size(), &n) == 1) {
      received += n;
    }
  });
  std::optional<error_code> written;
  std::string request(256, '\0');
  std::size_t requestSize = 0;
  asio::async_write(*c.stream, asio::buffer(reply), [&](error_code ec, std::size_t) {
    written = ec;
    c.stream->async_read_some(asio::buffer(request),
                              [&](error_code, std::size_t n) { requestSize = n; });
  });
  c.io.run();
  reading.join();
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, error_code());
  EXPECT_EQ(received, reply.size());
  EXPECT_EQ(request.substr(0, requestSize), next);
}

}  // namespace
