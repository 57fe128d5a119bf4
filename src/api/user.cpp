// The player profile route: user.json from the player's files.
#include "api/api.hpp"

namespace api {

void User(Reply& w, const Request& r, const std::string&) {
  if (r.method != "GET") return notAccepted(w);
  // Made once: the page asks for it more than for anything else.
  static const std::string path = "userdata/user.json";
  w.status = 200;
  readfile(w, path, "");
}

}  // namespace api
