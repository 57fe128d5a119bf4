#include "api/api.hpp"

#include "console.hpp"
#include "fileio.hpp"
namespace api {
void Login(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void Logout(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void Webevent(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void User(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void Username(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void UserMission(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void Userdegree(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void Usericon(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void UserCharacter(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
}  // namespace api

namespace api {
namespace {
// Player files live directly in userdata/; a name that could reach elsewhere
// is treated as unreadable.
bool refusedName(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
         name.find("..") != std::string_view::npos;
}
}  // namespace

void readfile(Reply& w, const std::string& path, std::string_view fallback) {
  constexpr std::string_view dir = "userdata/";
  std::string_view name = std::string_view(path).substr(path.starts_with(dir) ? dir.size() : 0);
  std::error_code ec;
  std::optional<std::string> bytes;
  if (!refusedName(name)) bytes = readWholeFile(path, ec);
  if (!bytes) {
    console::out("file open error=" + path + "\n");
    if (fallback.empty()) {
      w.status = 404;
      w.contentType.clear();
      w.body.clear();
      return;
    }
    bytes = std::string(fallback);
  }
  w.contentType = "application/json";
  w.body = std::move(*bytes);
}
}  // namespace api
