// The request loop of one connection and its fetch waits.
#include "websv/connection.hpp"

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <charconv>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/console.hpp"
#include "http/urlpath.hpp"
#include "websv/handler.hpp"
#include "websv/proxy.hpp"
#include "websv/server.hpp"
#include "websv/sniff.hpp"

namespace websv {

// The answer to concurrent requests for one path, which wait for the one
// fetch from the mirror instead of asking it again. Each waiter's timer is
// cancelled on its own executor when the answer is there; a waiter whose
// peer has gone takes its timer out, and the fetch goes on.
struct SharedAnswer {
  http::Reply reply;
  std::vector<std::shared_ptr<asio::steady_timer>> waiting;
};

namespace {

using asio::as_tuple;
using asio::awaitable;
using asio::use_awaitable;

Reply withStatus(int status) {
  Reply w;
  w.status = status;
  return w;
}

// The request a target names, or the reply for a target that needs no
// handler: 400 when malformed, a redirect when not in clean form.
std::variant<Reply, Request> readTarget(wire::request<wire::string_body>& req) {
  // The fragment is the browser's own: it ends the path and the query, and
  // only a raw "#" starts it ("%23" is part of the path).
  std::string_view target = req.target();
  target = target.substr(0, target.find('#'));
  if (target.starts_with("http://") || target.starts_with("https://")) {
    std::size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? "/" : target.substr(slash);
  }
  if (!target.starts_with('/')) return withStatus(400);
  std::size_t mark = target.find('?');
  std::string_view rawPath = target.substr(0, mark);
  std::string query(mark == std::string_view::npos ? "" : target.substr(mark + 1));
  std::optional<std::string> path = http::percentDecode(rawPath);
  if (!path) return withStatus(400);

  std::string method(req.method_string());
  if (method != "CONNECT" && !http::isCleanPath(*path)) {
    std::string clean = http::cleanPath(*path);
    if (clean != *path) {
      Reply w = withStatus(301);
      w.location = http::escapePath(clean) + (query.empty() ? "" : "?" + query);
      return w;
    }
  }
  // HEAD gets what GET would; the body is left out when the reply is written.
  if (method == "HEAD") method = "GET";
  return Request{std::move(method), std::move(*path), std::move(query), std::move(req.body())};
}

// The reply answer makes; an aborted or failed request is logged and answered
// with its status.
template <class Answer>
Reply handle(const Request& r, const PeerName& peer, Answer answer) {
  Reply w;
  try {
    answer(w);
  } catch (const Aborted& aborted) {
    logError("http: aborted request from " + peer() + " for " + r.path + ": " + aborted.what());
    w = withStatus(aborted.status);
  } catch (const std::exception& e) {
    logError("http: failed request from " + peer() + " for " + r.path + ": " + e.what());
    w = withStatus(500);
  }
  if (w.shared && w.contentType.empty()) {
    w.contentType = prepared(*w.shared).type;
  } else if (w.contentType.empty() && !bodyOf(w).empty()) {
    w.contentType = sniffContentType(bodyOf(w));
  }
  return w;
}

// Hands the reply of a path's fetch to every request waiting for it, and lets
// the next request for the path fetch afresh, however the fetch ends: one
// that ends without a reply (an exception, a transfer dropped) answers them
// 500.
class Release {
 public:
  Release(Services& services, std::string path, std::shared_ptr<SharedAnswer> shared)
      : services_(services), path_(std::move(path)), shared_(std::move(shared)) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  ~Release() {
    if (!published_) publish(withStatus(500));
  }

  void publish(Reply reply) {
    std::lock_guard lock(services_.mutex);
    shared_->reply = std::move(reply);
    services_.running.erase(path_);
    // The timers go with their cancels, so that each ends on its own thread
    // and none outlives its event loop in the shared answer.
    for (std::shared_ptr<asio::steady_timer>& timer : std::exchange(shared_->waiting, {})) {
      const auto executor = timer->get_executor();
      asio::post(executor, [timer = std::move(timer)] { timer->cancel(); });
    }
    published_ = true;
  }

 private:
  Services& services_;
  std::string path_;
  std::shared_ptr<SharedAnswer> shared_;
  bool published_ = false;
};

// Fetches what the request needs from the mirror and answers it off the
// connections' threads; the reply goes to every request waiting for the path.
void startFetch(const Request& r, const PeerName& peer, Services& services,
                std::shared_ptr<SharedAnswer> shared) {
  auto release = std::make_shared<Release>(services, r.path, std::move(shared));
  try {
    // The fetch may end after the connection: its peer is named now.
    fetchEntry(r, [release, r, name = peer()](const Fetched& fetched) {
      const PeerName peer = [&name] { return name; };
      release->publish(handle(r, peer, [&](Reply& w) { cacheRowAfterFetch(w, r, fetched); }));
    });
  } catch (const std::exception& e) {
    logError("http: failed request from " + peer() + " for " + r.path + ": " + e.what());
  }
}

// The first request for a path starts its fetch; it and the requests for
// the same path that come while the fetch runs wait for its reply, each
// until its peer goes.
awaitable<std::optional<Reply>> handleOnce(const Request& r, const PeerName& peer,
                                           Services& services, const PeerGone& gone) {
  using namespace asio::experimental::awaitable_operators;
  // Shared with the cancel that a published reply posts, which may run after
  // this request has let its peer go.
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
  std::shared_ptr<SharedAnswer> shared;
  bool first = false;
  {
    std::lock_guard lock(services.mutex);
    std::shared_ptr<SharedAnswer>& running = services.running[r.path];
    first = !running;
    if (first) running = std::make_shared<SharedAnswer>();
    shared = running;
    shared->waiting.push_back(timer);
  }
  if (first) startFetch(r, peer, services, shared);
  // Cancelled on this connection's own thread, so not before it waits.
  bool left = false;
  if (gone) {
    left = (co_await (timer->async_wait(as_tuple(use_awaitable)) || gone())).index() == 1;
  } else {
    co_await timer->async_wait(as_tuple(use_awaitable));
  }
  std::lock_guard lock(services.mutex);
  if (!left) co_return shared->reply;
  std::erase(shared->waiting, timer);
  co_return std::nullopt;
}

}  // namespace

void logError(const std::string& line) {
  std::error_code ec;
  filteredLogger{console::err}.Write(console::printable(line) + "\n", ec);
}

awaitable<std::optional<Reply>> answer(wire::request<wire::string_body>& req, const PeerName& peer,
                                       Services& services, const PeerGone& gone) {
  std::variant<Reply, Request> read = readTarget(req);
  if (Reply* reply = std::get_if<Reply>(&read)) co_return std::move(*reply);
  const Request& r = std::get<Request>(read);
  const Route* route = routeFor(r.path);
  if (!waitsOnNetwork(r, route)) co_return handle(r, peer, [&](Reply& w) { handler(w, r, route); });
  co_return co_await handleOnce(r, peer, services, gone);
}

bool waitsOnMirror(wire::request<wire::string_body> req) {
  const std::variant<Reply, Request> read = readTarget(req);
  const Request* r = std::get_if<Request>(&read);
  return r && waitsOnNetwork(*r, routeFor(r->path));
}

namespace {

void appendHead(std::string& out, const http::Reply& w, std::uint64_t length, unsigned version,
                bool keepAlive) {
  char number[24];
  out += "HTTP/";
  out += static_cast<char>('0' + version / 10 % 10);
  out += '.';
  out += static_cast<char>('0' + version % 10);
  out += ' ';
  out.append(number, std::to_chars(number, number + sizeof number, w.status).ptr);
  out += ' ';
  out += wire::obsolete_reason(static_cast<wire::status>(w.status));
  out += "\r\n";
  if (!w.location.empty()) out.append("Location: ").append(w.location).append("\r\n");
  if (!w.contentType.empty()) out.append("Content-Type: ").append(w.contentType).append("\r\n");
  out += "Content-Length: ";
  out.append(number, std::to_chars(number, number + sizeof number, length).ptr);
  out += "\r\n";
  // What HTTP/1.1 and later assume, and HTTP/1.0 does not, is said.
  if (version >= 11 && !keepAlive) out += "Connection: close\r\n";
  if (version < 11 && keepAlive) out += "Connection: keep-alive\r\n";
  out += "\r\n";
}

}  // namespace

void appendReplyHead(std::string& out, const http::Reply& w, unsigned version, bool keepAlive) {
  appendHead(out, w, w.file ? w.file->size : bodyOf(w).size(), version, keepAlive);
}

const http::SharedText& prepared(const http::SharedText& text) {
  std::call_once(text.prepared, [&text] {
    const std::string_view body = text.body();
    if (!body.empty()) text.type = sniffContentType(body);
    http::Reply usual;
    usual.contentType = text.type;
    std::string head;
    appendHead(head, usual, body.size(), 11, true);
    if (head.size() <= http::SharedText::headRoom) {
      text.headAt = http::SharedText::headRoom - head.size();
      head.copy(text.bytes.data() + text.headAt, head.size());
    }
  });
  return text;
}

std::string_view preparedReply(const http::Reply& w, unsigned version, bool keepAlive) {
  if (!w.shared || w.status != 200 || version != 11 || !keepAlive || !w.location.empty()) return {};
  const http::SharedText& text = prepared(*w.shared);
  // A head that did not fit in its room is not there: the body alone is no reply.
  if (w.contentType != text.type || text.headAt == http::SharedText::headRoom) return {};
  return std::string_view(text.bytes).substr(text.headAt);
}

std::string replyHead(const http::Reply& w, unsigned version, bool keepAlive) {
  std::string head;
  appendReplyHead(head, w, version, keepAlive);
  return head;
}

bool readPiece(const http::FileBody& file, std::uint64_t offset, char* into, std::size_t size) {
  std::error_code ec;
  const std::size_t read = http::readFileBody(file, offset, into, size, ec);
  if (ec) {
    logError("read " + file.path + ": " + ec.message());
  } else if (read < size) {
    logError("read " + file.path + ": ends at byte " + std::to_string(offset + read) + " of " +
             std::to_string(file.size));
  }
  return read == size;
}

bool isDisconnect(const boost::system::error_code& ec) {
  return ec == wire::error::end_of_stream || ec == wire::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::ssl::error::stream_truncated ||
         ec.category() != wire::make_error_code(wire::error::bad_target).category();
}

namespace {

// Limits that the unread bytes of a request ran into.
bool overLimit(const boost::system::error_code& ec) {
  return ec == wire::error::body_limit || ec == wire::error::header_limit ||
         ec == wire::error::buffer_overflow;
}

}  // namespace

int readFailureStatus(const boost::system::error_code& ec, const RequestParser& parser) {
  if (ec == wire::error::body_limit) return 413;
  if (!overLimit(ec)) return 400;
  // The method is known once the request line is whole.
  return parser.get().method_string().empty() ? 414 : 431;
}

bool isBrokenBody(const boost::system::error_code& ec, bool headerDone) {
  return ec && headerDone && !overLimit(ec);
}

}  // namespace websv
