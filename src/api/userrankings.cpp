// The personal ranking routes: the player's month files, or the "no score" reply.
#include "api/userrankings.hpp"

#include <string_view>

#include "api/api.hpp"
#include "api/routekey.hpp"
#include "documents/documents.hpp"

namespace api {

namespace {

// Route prefixes end in "/<category>/"; the key follows.
constexpr std::string_view routeRoot = "/mypage-web2/api/user-rankings/";

std::string playerFile(std::string_view category, std::string_view key) {
  std::string path = "userdata/";
  path.append(category).append("_").append(key).append(".json");
  return path;
}

// A player without a score in that month has no file for it.
void monthRanking(Reply& w, const Request& r, std::string_view category) {
  const MonthKey month = monthKey(keyFrom(r.path, routeRoot.size() + category.size() + 1));
  const std::string key = std::to_string(month.year) + "_" + std::to_string(month.month);
  readfile(w, playerFile(category, key), documents::noScoreReply);
}

// skip is the length of the prefix plus the bytes before the key. readfile
// refuses the names that a key with "/", "\" or ".." would give.
void textRanking(Reply& w, const Request& r, std::string_view category, std::size_t skip) {
  readfile(w, playerFile(category, keyFrom(r.path, skip)), {});
}

void textRanking(Reply& w, const Request& r, std::string_view category) {
  textRanking(w, r, category, routeRoot.size() + category.size() + 1);
}

}  // namespace

void UserankingsNewreleasescore(Reply& w, const Request& r, const std::string&) {
  monthRanking(w, r, "newrelease-score");
}
void UserankingsMonthlyscore(Reply& w, const Request& r, const std::string&) {
  monthRanking(w, r, "monthly-score");
}
void UserankingsDifficultyscore(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "difficulty-score");
}
void UserankingsGenrescore(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "genre-score");
}
void UserankingsEventtoalscore(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "event-total-score");
}
void UserankingsCharacterdearness(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "character-dearness");
}
// The key is the chart id: the prefix is followed by a four-byte song id and
// a "/", which are skipped unread.
void UserankingsStagescore(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "stage-score", 48);
}

}  // namespace api
