// The rankings page gate: the page shell only while logged in.
#pragma once
#include <string>

#include "http/message.hpp"

namespace websv {
// The rankings page: the page shell while logged in, else 404 with no body.
void Rankings(http::Reply& w, const http::Request& r, const std::string& body);
}  // namespace websv
