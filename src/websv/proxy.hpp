// The resource cache: files under /mypage-web2/ fetched from the mirror once and
// kept under cache/.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace websv {

// The cache row of the route table: serves the entry of the path without its
// "/mypage-web2/" from its file, or a miss when there is none. It never asks
// the mirror: requests for entries not there yet fetch them first.
void cacheRow(http::Reply& w, const http::Request& r, const std::string& body);

// Whether the cache row would need the request's entry fetched from the
// mirror: a path that stays in the cache, outside its working places, and
// has no entry yet.
bool cacheMissing(const http::Request& r);

// What fetching an entry came to.
struct Fetched {
  // 0: the entry is in place, or there was nothing to fetch; 404: the mirror
  // has none; 500 (here) or 502 (the mirror): the fetch failed for cause;
  // 200: the mirror's answer is in file, as it could not be stored (cause).
  int status = 0;
  std::string cause;
  // The transfer's temporary file, removed once the last reply sent from it
  // lets it go.
  std::shared_ptr<const http::FileBody> file;
};

// Makes sure the request's cache entry exists if the mirror has it, then
// calls done once with the outcome: at once when nothing needs fetching,
// else on the thread that runs the mirror transfers, after the entry has been
// written through to the device and renamed into place. Only a complete 2xx
// answer is stored; a 404 (or a remainder that is no valid address) stores
// nothing. A 2xx answer that cannot be stored because a file stands where
// one of the entry's directories must go stays in the transfer's temporary
// file instead, to be served from there.
void fetchEntry(const http::Request& r, std::function<void(const Fetched&)> done);

// The cache row's answer after fetchEntry: throws Aborted with the status of
// a failed fetch, serves an answer that could not be stored from its
// temporary file (with one error-log line), else answers as cacheRow.
void cacheRowAfterFetch(http::Reply& w, const http::Request& r, const Fetched& fetched);

// Whether cache/<remainder> could lead outside cache/: a ".." segment, with
// both "/" and "\" taken as separators, a NUL byte, or on Windows a segment
// that names a device.
bool leavesCache(std::string_view remainder);

// Whether cache/<remainder> lies in one of the cache's working places (the
// temporary files of transfers, the ranking database while it is unpacked),
// which hold no entries: requests there are misses, never fetched. Where
// names ignore case (Windows, macOS), so does the comparison.
bool inWorkingPlace(std::string_view remainder);

// The mirror address of a remainder, escaped for the wire: "?" and "#" keep
// their meaning, valid %XX escapes stay, other bytes outside the URL
// characters become %XX; nullopt when a "%" begins no valid escape.
std::optional<std::string> mirrorAddress(std::string_view remainder);

}  // namespace websv
