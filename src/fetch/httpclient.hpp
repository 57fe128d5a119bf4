// Plain GET requests, shared by the ranking download and the resource cache:
// redirects followed (at most 10), certificates verified, gzip asked for and
// removed here, proxy variables honoured as libcurl does. A transfer may take
// as long as it needs while bytes keep arriving.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace httpclient {

// The head of the final response, after any redirects.
struct Head {
  long status = 0;
  // Content-Length of the body as it is handed on: -1 when the response has
  // none, or when a removed content coding makes the announced one meaningless.
  std::int64_t length = -1;
};

// What a request does with its response: head is called once, then body with
// each piece of the body as it arrives, decoded (at most 32,768 bytes). An
// error returned by either stops the transfer and becomes the request's
// result.
struct Receiver {
  std::function<Error(const Head&)> head;
  std::function<Error(std::string_view)> body;
};

// How long a transfer waits: for a connection, and for the next byte. A
// mirror that accepts and then says nothing must not hold a start or a
// request for ever.
struct Limits {
  long connectSeconds = 30;
  long stallSeconds = 60;
};

// What ended a transfer that failed, for a text that says what to do about
// it: no connection to the server, nothing received for the stall time, the
// connection closed before the end of the body, or anything else (the
// receiver's own error among them).
enum class Failure { none, unreachable, stalled, cut, other };

// Sends a GET for url (already escaped for the wire) and waits for it.
// Nothing when the whole body has been handed on, else the first error met;
// a coded body counts as whole only with the end of its coding. failure, when
// given, is set to what the result comes to.
Error get(const std::string& url, const Receiver& receiver, const Limits& limits = {},
          Failure* failure = nullptr);

// Sends a GET as get does, but returns at once: the transfer runs on the one
// thread that runs every transfer started so, any number of them at once.
// The receiver's functions, then done with what get would return, are called
// on that thread (done at once on the calling one when no transfer can be
// made).
void start(const std::string& url, Receiver receiver, std::function<void(Error)> done,
           const Limits& limits = {});

}  // namespace httpclient
