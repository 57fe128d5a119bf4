// The resource cache: files under /mypage-web2/ fetched from the mirror once and
// kept under cache/.
#pragma once
#include <string>

#include "websv/http.hpp"

namespace websv {
// The cache row of the route table: serves the path without its "/mypage-web2/".
void cacheRow(Reply& w, const Request& r, const std::string& body);
}  // namespace websv
