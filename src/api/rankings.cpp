// The public ranking routes: key and page read from the request, the page cut by the ranking store.
#include "api/rankings.hpp"

#include <string_view>

#include "api/routekey.hpp"
#include "http/urlpath.hpp"
#include "jhandler/json.hpp"

namespace api {

namespace {

// Route prefixes end in "/<category>/"; the key follows.
constexpr std::string_view routeRoot = "/mypage-web2/api/rankings/";

std::int64_t queryInteger(const Request& r, std::string_view name) {
  return readInteger(http::queryValue(r.query, name).value_or(""));
}

std::string chunkBase(std::string_view category, std::string_view key) {
  constexpr std::string_view root = "cache/jsondb/db_ja/";
  std::string base;
  base.reserve(root.size() + 2 * category.size() + key.size() + 2);
  base.append(root).append(category).append("/").append(category).append("_").append(key);
  return base;
}

// The page asked for by the query. The reply names no type: the server's
// sniffing labels it, as the client has always seen it.
void answerPage(Reply& w, const Request& r, const std::string& base, bool safe) {
  const std::int64_t page = queryInteger(r, "page");
  const std::int64_t max = queryInteger(r, "max");
  w.status = 200;
  w.shared =
      safe ? jhandler::GetJson(base, page, max) : jhandler::absentChunkReply(base, page, max);
}

void monthRanking(Reply& w, const Request& r, std::string_view category) {
  const MonthKey month = monthKey(keyFrom(r.path, routeRoot.size() + category.size() + 1));
  const std::string key = std::to_string(month.year) + "_" + std::to_string(month.month);
  answerPage(w, r, chunkBase(category, key), true);
}

// skip is the length of the prefix plus the bytes before the key.
void textRanking(Reply& w, const Request& r, std::string_view category, std::size_t skip) {
  const std::string_view key = keyFrom(r.path, skip);
  answerPage(w, r, chunkBase(category, key), !unsafeKey(key));
}

void textRanking(Reply& w, const Request& r, std::string_view category) {
  textRanking(w, r, category, routeRoot.size() + category.size() + 1);
}

}  // namespace

void RankingsNewreleasescore(Reply& w, const Request& r, const std::string&) {
  monthRanking(w, r, "newrelease-score");
}
void RankingsMonthlyscore(Reply& w, const Request& r, const std::string&) {
  monthRanking(w, r, "monthly-score");
}
void RankingsDifficultyscore(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "difficulty-score");
}
void RankingsGenrescore(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "genre-score");
}
void RankingsEventtotalscore(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "event-total-score");
}
void RankingsCharacterdearness(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "character-dearness");
}
// The key is the chart id: the prefix is followed by a four-byte song id and
// a "/", which are skipped unread.
void RankingsStagescore(Reply& w, const Request& r, const std::string&) {
  textRanking(w, r, "stage-score", 43);
}

}  // namespace api
