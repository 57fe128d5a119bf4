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

// Answers one request whose path is already decoded and clean.
void handler(Reply& w, const Request& r);

// Whether answering a request waits on the network (a mirror) rather than
// only on local files and memory. Such requests fetch their entry first
// (fetchEntry) without holding a connection's thread, and concurrent ones
// for one path share a single answer.
bool waitsOnNetwork(const Request& r);

// A path that no row takes: its console line, then 404 with an empty body.
void notFound(Reply& w, const Request& r);

// A resource the cache cannot supply: the cache-miss line, then notFound.
void cacheMiss(Reply& w, const Request& r, std::string_view remainder);

}  // namespace websv
