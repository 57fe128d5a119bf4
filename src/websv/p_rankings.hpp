#pragma once
#include <string>

#include "websv/http.hpp"

namespace websv {
// The rankings page: the page shell while logged in, else 404 with no body.
void Rankings(Reply& w, const Request& r, const std::string& body);
}  // namespace websv
