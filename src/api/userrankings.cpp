#include "api/userrankings.hpp"
namespace api {
void UserankingsNewreleasescore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void UserankingsMonthlyscore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void UserankingsDifficultyscore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void UserankingsGenrescore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void UserankingsEventtoalscore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void UserankingsCharacterdearness(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void UserankingsStagescore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
}  // namespace api
