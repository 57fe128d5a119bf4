// The HTTPS front: port scan on the loopback addresses, certificate, a few
// event loops serving connections as coroutines.
#pragma once
#include <string>
#include <string_view>
#include <system_error>

#include "base/rendezvous.hpp"

namespace websv {

// The writer behind the server's error log: the lines of failed TLS
// handshakes are dropped (browsers refusing the self-signed certificate cause
// them all the time); every other line goes on to orig, the console's
// standard error.
struct filteredLogger {
  void (*orig)(std::string_view line);

  // Takes one log line; returns the number of bytes taken.
  std::size_t Write(std::string_view line, std::error_code& ec) const;
};

// How many event loops serve connections when the process may run on the
// given number of processors: one per processor, at most three. A single
// user's browser and the load it makes need no more, and each loop holds a
// thread and descriptors of its own however many cores the machine has;
// with 16 and 64 busy clients three loops took less processor time per
// request than four, and gave as many requests per second or more.
unsigned loopCount(unsigned processors);

// Starts the server on a background thread and returns at once. The thread
// hands over the port just before it serves, or one error text; a thread
// that cannot be made throws.
void Main(Rendezvous<int>& portQueue, Rendezvous<std::string>& errorQueue);

}  // namespace websv
