#include "websv/connection.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "console.hpp"
#include "http/urlpath.hpp"
#include "websv/handler.hpp"
#include "websv/server.hpp"
#include "websv/sniff.hpp"

namespace websv {

// The answer of the first of concurrent requests for one path, which the
// others wait for instead of asking the mirror again. Each waiter's timer
// is cancelled on its own executor when the answer is there.
struct SharedAnswer {
  bool done = false;
  http::Reply reply;
  std::vector<asio::steady_timer*> waiting;
};

namespace {

using asio::as_tuple;
using asio::awaitable;
using asio::use_awaitable;

std::FILE* standardError() {
  return stderr;
}

Reply withStatus(int status) {
  Reply w;
  w.status = status;
  return w;
}

// The request a target names, or the reply for a target that needs no
// handler: 400 when malformed, a redirect when not in clean form.
std::variant<Reply, Request> readTarget(wire::request<wire::string_body>& req) {
  std::string_view target = req.target();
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
  if (method != "CONNECT") {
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

// What the route table answers; an aborted or failed request is logged and
// answered with its status.
Reply handle(const Request& r, const std::string& peer) {
  Reply w;
  try {
    handler(w, r);
  } catch (const Aborted& aborted) {
    logError("http: aborted request from " + peer + " for " + r.path + ": " + aborted.what());
    w = withStatus(aborted.status);
  } catch (const std::exception& e) {
    logError("http: failed request from " + peer + " for " + r.path + ": " + e.what());
    w = withStatus(500);
  }
  if (w.contentType.empty() && !w.body.empty()) w.contentType = sniffContentType(w.body);
  return w;
}

// Answers on the network pool; the coroutine resumes on its own thread.
awaitable<Reply> handleOnPool(const Request& r, const std::string& peer, Services& services) {
  co_return co_await asio::co_spawn(
      services.networkPool, [&]() -> awaitable<Reply> { co_return handle(r, peer); },
      use_awaitable);
}

// The first request for a path runs the handler; requests for the same path
// that come while it runs wait and take its reply.
awaitable<Reply> handleOnce(const Request& r, const std::string& peer, Services& services) {
  std::shared_ptr<SharedAnswer> shared;
  bool first = false;
  {
    std::lock_guard lock(services.mutex);
    std::shared_ptr<SharedAnswer>& running = services.running[r.path];
    first = !running;
    if (first) running = std::make_shared<SharedAnswer>();
    shared = running;
  }
  if (!first) {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             asio::steady_timer::time_point::max());
    bool wait = false;
    {
      std::lock_guard lock(services.mutex);
      wait = !shared->done;
      if (wait) shared->waiting.push_back(&timer);
    }
    // Cancelled on this connection's own thread, so not before it waits.
    if (wait) co_await timer.async_wait(as_tuple(use_awaitable));
    std::lock_guard lock(services.mutex);
    co_return shared->reply;
  }

  Reply w = co_await handleOnPool(r, peer, services);
  std::lock_guard lock(services.mutex);
  shared->reply = w;
  shared->done = true;
  services.running.erase(r.path);
  for (asio::steady_timer* timer : shared->waiting) {
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  }
  co_return w;
}

}  // namespace

void logError(const std::string& line) {
  std::error_code ec;
  filteredLogger{standardError}.Write(console::printable(line) + "\n", ec);
}

awaitable<Reply> answer(wire::request<wire::string_body>& req, const std::string& peer,
                        Services& services) {
  std::variant<Reply, Request> read = readTarget(req);
  if (Reply* reply = std::get_if<Reply>(&read)) co_return std::move(*reply);
  const Request& r = std::get<Request>(read);
  if (!waitsOnNetwork(r)) co_return handle(r, peer);
  co_return co_await handleOnce(r, peer, services);
}

std::string replyHead(const http::Reply& w, unsigned version, bool keepAlive) {
  wire::response<wire::empty_body> res{static_cast<wire::status>(w.status), version};
  if (!w.location.empty()) res.set(wire::field::location, w.location);
  if (!w.contentType.empty()) res.set(wire::field::content_type, w.contentType);
  res.content_length(w.file ? w.file->size : w.body.size());
  res.keep_alive(keepAlive);
  std::string head;
  wire::response_serializer<wire::empty_body> sr{res};
  boost::system::error_code ec;
  while (!sr.is_done() && !ec) {
    sr.next(ec, [&](boost::system::error_code&, const auto& buffers) {
      for (asio::const_buffer b : beast::buffers_range_ref(buffers)) {
        head.append(static_cast<const char*>(b.data()), b.size());
      }
      sr.consume(beast::buffer_bytes(buffers));
    });
  }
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

int readFailureStatus(const boost::system::error_code& ec) {
  return ec == wire::error::body_limit ? 413 : ec == wire::error::header_limit ? 431 : 400;
}

}  // namespace websv
