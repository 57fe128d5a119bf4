#include "api/rankings.hpp"
namespace api {
void RankingsNewreleasescore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void RankingsMonthlyscore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void RankingsDifficultyscore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void RankingsGenrescore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void RankingsEventtotalscore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void RankingsCharacterdearness(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
void RankingsStagescore(Reply& w, const Request&, const std::string&) {
  w.status = 501;
}
}  // namespace api
