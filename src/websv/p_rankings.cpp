// The rankings page gate.
#include "websv/p_rankings.hpp"

#include "documents/documents.hpp"
#include "session/session.hpp"

namespace websv {
void Rankings(http::Reply& w, const http::Request&, const std::string&) {
  // Read anew on each call, never remembered between requests.
  if (session::loggedIn.load()) {
    w.status = 200;
    w.body = documents::pageShell;
  } else {
    // The body is not touched here, so w must arrive with an empty one.
    w.status = 404;
  }
}
}  // namespace websv
