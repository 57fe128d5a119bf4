// The request and reply as handlers see them, free of any wire library.
#pragma once
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/filebody.hpp"

namespace http {

struct Request {
  std::string method;  // as sent, compared case-sensitively
  std::string path;    // percent-decoded, in clean form
  std::string query;   // raw text after "?", without the "?"
  std::string body;    // the whole request body
};

// A reply body made once and sent as it stands by every reply that carries
// it; a kept ranking page is one. The body lies behind room for a reply's
// head: the server writes there, once, the head of the body's usual reply
// (200, HTTP/1.1, kept open), so that head and body go out from one buffer
// without a copy. Nothing else is changed once the text is shared.
struct SharedText {
  static constexpr std::size_t headRoom = 128;

  // withRoom: headRoom bytes of room, then the body.
  explicit SharedText(std::string withRoom) : bytes(std::move(withRoom)) {}
  std::string_view body() const { return std::string_view(bytes).substr(headRoom); }

  mutable std::string bytes;
  // Set once, under prepared, by the first reply that sends the body.
  mutable std::once_flag prepared;
  mutable std::string_view type;          // the body's content type, sniffed
  mutable std::size_t headAt = headRoom;  // where the usual reply's head begins
};
using SharedBody = std::shared_ptr<const SharedText>;

// A reply is complete before it is written. An empty contentType means "derive
// one from the body" (none at all when the body is empty); a type is a
// constant, never text made for one reply.
struct Reply {
  int status = 200;
  std::string location;
  std::string_view contentType;
  std::string body;
  // A body sent from this shared one instead (body is then empty).
  SharedBody shared;
  // A body sent from this file instead (body is then empty): its type is
  // set by whoever opened it.
  std::shared_ptr<const FileBody> file;
};

// The body of a reply that holds it in memory, its own or a shared one.
inline std::string_view bodyOf(const Reply& w) {
  return w.shared ? w.shared->body() : std::string_view(w.body);
}

// Thrown by a handler that cannot answer the request it was given. The
// connection loop logs `what()` to the error log and answers `status` with an
// empty body; the connection stays open.
struct Aborted : std::runtime_error {
  Aborted(int status, const std::string& what) : std::runtime_error(what), status(status) {}
  int status;
};

}  // namespace http
