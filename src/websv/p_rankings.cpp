#include "websv/p_rankings.hpp"

#include "session/session.hpp"
#include "websv/documents.hpp"

namespace websv {
void Rankings(Reply& w, const Request&, const std::string&) {
  if (session::loggedIn.load()) {
    w.status = 200;
    w.body = pageShell;
  } else {
    w.status = 404;
  }
}
}  // namespace websv
