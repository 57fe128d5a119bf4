// Login state and the player-data routes, answered from the files under userdata/.
#pragma once
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace api {
using http::Reply;
using http::Request;

// Answers with the bytes of one player file, labelled "application/json". When
// the file cannot be read (or its name is refused) the fallback stands in; with
// an empty fallback the reply is 404 with an empty body. The fallback stands
// only for a file that is not there: any other failure to read it throws
// http::Aborted 500.
void readfile(Reply& w, const std::string& path, std::string_view fallback);

// The answer to a method that a route does not take: 404 with an empty body.
void notAccepted(Reply& w);

void Login(Reply& w, const Request& r, const std::string& body);
void Logout(Reply& w, const Request& r, const std::string& body);
void Webevent(Reply& w, const Request& r, const std::string& body);
void User(Reply& w, const Request& r, const std::string& body);
void Username(Reply& w, const Request& r, const std::string& body);
void UserMission(Reply& w, const Request& r, const std::string& body);
void Userdegree(Reply& w, const Request& r, const std::string& body);
void Usericon(Reply& w, const Request& r, const std::string& body);
void UserCharacter(Reply& w, const Request& r, const std::string& body);
}  // namespace api
