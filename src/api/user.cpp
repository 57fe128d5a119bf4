// The player profile route: user.json from the player's files.
#include "api/api.hpp"

namespace api {

void User(Reply& w, const Request& r, const std::string&) {
  if (r.method != "GET") return notAccepted(w);
  w.status = 200;
  readfile(w, "userdata/user.json", "");
}

}  // namespace api
