// The personal ranking routes, answered from the player's own files.
#pragma once
#include <string>

#include "http/message.hpp"

namespace api {
using http::Reply;
using http::Request;

// In the two month routes the key's first two segments are read as integers, so "2020/05" looks
// for the file ending in "_2020_5.json".
void UserankingsNewreleasescore(Reply& w, const Request& r, const std::string& body);
void UserankingsMonthlyscore(Reply& w, const Request& r, const std::string& body);
// From here on the key goes into the file name as text, and a missing file gives 404.
void UserankingsDifficultyscore(Reply& w, const Request& r, const std::string& body);
void UserankingsGenrescore(Reply& w, const Request& r, const std::string& body);
void UserankingsEventtoalscore(Reply& w, const Request& r, const std::string& body);
void UserankingsCharacterdearness(Reply& w, const Request& r, const std::string& body);
void UserankingsStagescore(Reply& w, const Request& r, const std::string& body);
}  // namespace api
