// The dispatcher: one ordered route table, first matching row answers.
#pragma once
#include <string_view>

#include "http/message.hpp"

namespace websv {

using http::Aborted;
using http::Reply;
using http::Request;

// Signature shared by every row of the route table: the reply to fill, the
// request, and the request body.
using Handle = void (*)(Reply& w, const Request& r, const std::string& body);

// A row of the route table.
struct Route;

// The row that answers a path already decoded and clean; none when no row
// takes it. Found once per request, for both questions below.
const Route* routeFor(std::string_view path);

// Answers one request whose path is already decoded and clean, with the row
// routeFor found for it.
void handler(Reply& w, const Request& r, const Route* route);

// The same, finding the row itself.
void handler(Reply& w, const Request& r);

// Whether answering a request (with its row) waits on the network (a mirror)
// rather than only on local files and memory. Such requests fetch their
// entry first (fetchEntry) without holding a connection's thread, and
// concurrent ones for one path share a single answer.
bool waitsOnNetwork(const Request& r, const Route* route);

// A path that no row takes: its console line, then 404 with an empty body.
void notFound(Reply& w, const Request& r);

// A resource the cache cannot supply: the cache-miss line, then notFound.
void cacheMiss(Reply& w, const Request& r, std::string_view remainder);

}  // namespace websv
