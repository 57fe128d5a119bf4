// The route table and the page documents it answers with.
#include "websv/handler.hpp"

#include <string>

#include "api/api.hpp"
#include "api/rankings.hpp"
#include "api/userrankings.hpp"
#include "base/console.hpp"
#include "documents/documents.hpp"
#include "session/session.hpp"
#include "settings.hpp"
#include "websv/p_rankings.hpp"
#include "websv/proxy.hpp"

namespace websv {

// Picks the function that answers a request by its path, and fills in the replies that need
// nothing but a constant: redirects, the page shell and built-in documents. A connection looks the
// path up once with routeFor and hands the row to waitsOnNetwork, which decides between calling
// handler at once and joining a fetch shared with other requests. Rows are tried in table order,
// so a narrow row must stand above a prefix row that also covers its path. A path that no row
// takes ends in notFound, which replies 404 and logs it.
enum class Match { exact, prefix };

// One row of the table. The handler gets an empty Reply to fill, the request, and the request's
// body as a separate argument. A row that leaves waits out is answered directly, without the
// shared fetch.
struct Route {
  std::string_view path;
  Match match;
  Handle handle;
  // Whether a request for the row waits on the network; none when never.
  bool (*waits)(const Request& r) = nullptr;
};

namespace {

using namespace documents;  // the built-in documents, as the rows name them

constexpr std::string_view jsonType = "application/json; charset=utf-8";

// The query is no part of the path that is matched, so the redirected request lands on the exact
// row of loginGate. Whatever query came with "/" is dropped.
void toNews(Reply& w, const Request&, const std::string&) {
  w.location = "/mypage-web2/?news=1";
  w.status = 302;
}

// Needs its own row: without the final slash the path does not start with "/mypage-web2/", so the
// catch-all at the table's end would not take it.
void toSlash(Reply& w, const Request&, const std::string&) {
  w.location = "/mypage-web2/";
  w.status = 301;
  w.body = redirectPage;
}

// Answers 404 with no console line; without this row the path would match nothing and notFound
// would log it.
void noFavicon(Reply& w, const Request&, const std::string&) {
  w.status = 404;
}

// The flag is one for the whole process, not per client, and is read afresh for each request.
void loginGate(Reply& w, const Request&, const std::string&) {
  if (session::loggedIn.load()) {
    w.status = 200;
    w.body = pageShell;
  } else {
    // No loop: the login row serves the shell without looking at the flag. The redirect is
    // temporary because the answer changes with the flag, and a browser may remember a permanent
    // one.
    w.location = "/mypage-web2/login";
    w.status = 302;
  }
}

// The same shell whatever the path, logged in or not.
void page(Reply& w, const Request&, const std::string&) {
  w.status = 200;
  w.body = pageShell;
}

// A built-in document with its status and type; an empty type leaves it to sniffing.
template <const std::string_view& Body, int Status, const std::string_view& Type>
void fixed(Reply& w, const Request&, const std::string&) {
  // Left empty, the type is filled in from the body's bytes by the connection code after the
  // handler returns.
  w.contentType = Type;
  w.status = Status;
  w.body = Body;
}

constexpr std::string_view cssType = "text/css";
constexpr std::string_view sniffed = "";

// Tested top to bottom; the first row whose path matches answers.
constexpr Route routes[] = {
    {"/", Match::exact, toNews},
    {"/mypage-web2", Match::exact, toSlash},
    {"/favicon.ico", Match::exact, noFavicon},
    {"/mypage-web2/", Match::exact, loginGate},
    {"/mypage-web2/api/login", Match::exact, api::Login},
    {"/mypage-web2/api/logout", Match::exact, api::Logout},
    {"/mypage-web2/api/web-event", Match::exact, api::Webevent},
    {"/mypage-web2/api/rankings/info", Match::exact, fixed<rankingCatalogue, 200, jsonType>},
    {"/mypage-web2/api/serial-code-collation", Match::exact,
     fixed<codeNotFoundReply, 500, sniffed>},
    {"/mypage-web2/api/user-character/", Match::prefix, api::UserCharacter},
    {"/mypage-web2/api/user", Match::exact, api::User},
    {"/mypage-web2/api/user-name", Match::exact, api::Username},
    {"/mypage-web2/api/user-mission", Match::exact, api::UserMission},
    {"/mypage-web2/api/user-degree", Match::prefix, api::Userdegree},
    {"/mypage-web2/api/user-icon", Match::prefix, api::Usericon},
    {"/mypage-web2/api/rankings/newrelease-score/", Match::prefix, api::RankingsNewreleasescore},
    {"/mypage-web2/api/rankings/monthly-score/", Match::prefix, api::RankingsMonthlyscore},
    {"/mypage-web2/api/rankings/difficulty-score/", Match::prefix, api::RankingsDifficultyscore},
    {"/mypage-web2/api/rankings/genre-score/", Match::prefix, api::RankingsGenrescore},
    {"/mypage-web2/api/rankings/event-total-score/", Match::prefix, api::RankingsEventtotalscore},
    {"/mypage-web2/api/rankings/character-dearness/", Match::prefix,
     api::RankingsCharacterdearness},
    {"/mypage-web2/api/rankings/stage-score/", Match::prefix, api::RankingsStagescore},
    {"/mypage-web2/api/user-rankings/newrelease-score/", Match::prefix,
     api::UserankingsNewreleasescore},
    {"/mypage-web2/api/user-rankings/monthly-score/", Match::prefix, api::UserankingsMonthlyscore},
    {"/mypage-web2/api/user-rankings/difficulty-score/", Match::prefix,
     api::UserankingsDifficultyscore},
    {"/mypage-web2/api/user-rankings/genre-score/", Match::prefix, api::UserankingsGenrescore},
    {"/mypage-web2/api/user-rankings/event-total-score/", Match::prefix,
     api::UserankingsEventtoalscore},
    {"/mypage-web2/api/user-rankings/character-dearness/", Match::prefix,
     api::UserankingsCharacterdearness},
    {"/mypage-web2/api/user-rankings/stage-score/", Match::prefix, api::UserankingsStagescore},
    {"/mypage-web2/rankings", Match::exact, Rankings},
    {"/mypage-web2/campaign_code", Match::exact, page},
    {"/mypage-web2/characters", Match::exact, page},
    {"/mypage-web2/language", Match::exact, page},
    {"/mypage-web2/login", Match::exact, page},
    {"/mypage-web2/missions", Match::exact, page},
    {"/mypage-web2/partner", Match::exact, page},
    {"/mypage-web2/player/profile", Match::exact, page},
    {"/mypage-web2/stages", Match::exact, page},
    {"/mypage-web2/terms", Match::exact, page},
    {"/mypage-web2/web_event", Match::exact, page},
    {"/mypage-web2/api/accept-terms", Match::exact, fixed<acceptTermsReply, 200, jsonType>},
    {"/mypage-web2/api/env", Match::exact, fixed<envReply, 200, jsonType>},
    {"/mypage-web2/api/language", Match::exact, fixed<languageReply, 200, jsonType>},
    {"/mypage-web2/api/refresh", Match::exact, fixed<okReply, 200, jsonType>},
    {"/mypage-web2/api/serial-error-log", Match::exact, fixed<errorCountReply, 200, jsonType>},
    {"/mypage-web2/api/user-character", Match::exact, fixed<characterCatalogue, 200, jsonType>},
    {"/mypage-web2/api/user-web-event", Match::exact, fixed<emptyListReply, 200, jsonType>},
    {"/mypage-web2/css/main.css", Match::exact, fixed<stylesheet, 200, cssType>},
    {"/mypage-web2/", Match::prefix, cacheRow, cacheMissing},
};

// A prefix also matches the path equal to it, and one without a final slash matches inside a
// segment: "/mypage-web2/api/user-degree" takes "/mypage-web2/api/user-degrees" too.
bool matches(const Route& route, std::string_view path) {
  return route.match == Match::exact ? path == route.path : path.starts_with(route.path);
}

}  // namespace

// The pointer leads into the constant table, so it stays valid while the program runs.
// "/mypage-web2/" stops at its exact row, "/mypage-web2/x.png" falls through to the last one, and
// "/x.png" gives null.
const Route* routeFor(std::string_view path) {
  for (const Route& route : routes) {
    if (matches(route, path)) return &route;
  }
  return nullptr;
}

void handler(Reply& w, const Request& r, const Route* route) {
  if (route) return route->handle(w, r, r.body);
  notFound(w, r);
}

// For callers that have not looked the row up themselves.
void handler(Reply& w, const Request& r) {
  handler(w, r, routeFor(r.path));
}

// Null is allowed for the row as well as for its waits; both mean no waiting.
bool waitsOnNetwork(const Request& r, const Route* route) {
  return route && route->waits && route->waits(r);
}

void notFound(Reply& w, const Request& r) {
  // Drops whatever a handler had already set: a location left behind would still go out as a
  // header.
  w = Reply{};
  w.status = 404;
  // The path is percent-decoded by now, so "%0A" in a target has become a real line break;
  // printable keeps such text from forging console lines.
  console::out("[404] " + std::string(settings::officialOrigin) + console::printable(r.path) +
               "\n");
}

void cacheMiss(Reply& w, const Request& r, std::string_view remainder) {
  console::out(" 404 " + std::string(settings::officialOrigin) + "/mypage-web2/" +
               console::printable(remainder) + "\n");
  // Logs a second line, this time with the full path.
  notFound(w, r);
}

}  // namespace websv
