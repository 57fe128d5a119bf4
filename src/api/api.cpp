#include "api/api.hpp"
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
void readfile(Reply& w, const std::string&, std::string_view) {
  w.status = 501;
}
}  // namespace api
