// The public ranking routes, answered page by page from the ranking database.
#pragma once
#include <string>

#include "http/message.hpp"

namespace api {
using http::Reply;
using http::Request;

void RankingsNewreleasescore(Reply& w, const Request& r, const std::string& body);
void RankingsMonthlyscore(Reply& w, const Request& r, const std::string& body);
void RankingsDifficultyscore(Reply& w, const Request& r, const std::string& body);
void RankingsGenrescore(Reply& w, const Request& r, const std::string& body);
void RankingsEventtotalscore(Reply& w, const Request& r, const std::string& body);
void RankingsCharacterdearness(Reply& w, const Request& r, const std::string& body);
void RankingsStagescore(Reply& w, const Request& r, const std::string& body);
}  // namespace api
