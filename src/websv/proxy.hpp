// The resource cache: files under /mypage-web2/ fetched from the mirror once and
// kept under cache/.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace websv {

// The cache row of the route table: serves the path without its "/mypage-web2/".
void cacheRow(http::Reply& w, const http::Request& r, const std::string& body);

// Whether the cache row would fetch the request's entry from the mirror: a
// path that stays in the cache and has no entry yet.
bool cacheMissing(const http::Request& r);

// Makes sure cache/<remainder> exists if the mirror has it. Only a complete
// 2xx answer is stored; a 404 (or a remainder that is no valid address)
// stores nothing and is a miss. Throws Aborted 502 when the mirror answers
// another status, cannot be reached or cuts the transfer off, and Aborted
// 500 when the answer cannot be stored here (directories, open, write,
// rename).
void downloadFile(std::string_view remainder);

// Whether cache/<remainder> could lead outside cache/: a ".." segment, with
// both "/" and "\" taken as separators, a NUL byte, or on Windows a segment
// that names a device.
bool leavesCache(std::string_view remainder);

// The mirror address of a remainder, escaped for the wire: "?" and "#" keep
// their meaning, valid %XX escapes stay, other bytes outside the URL
// characters become %XX; nullopt when a "%" begins no valid escape.
std::optional<std::string> mirrorAddress(std::string_view remainder);

}  // namespace websv
