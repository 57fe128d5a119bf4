/*
 * Covers the server's log filter, its choice of loop count, and the handing of a value from one
 * thread to another. In the handover tests a sender blocks in its own thread, while the receiver
 * waits on the shared signal and calls ready and take with that signal's mutex held.
 */
#include "websv/server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "base/rendezvous.hpp"

namespace {

// Global because capture is a plain function with no state of its own; a test clears it before
// use.
std::string captured;
void capture(std::string_view line) {
  captured += line;
}

// The words count only at the start of a line, right after "http: ".
TEST(FilteredLogger, DropsTheLinesOfFailedHandshakesOnly) {
  captured.clear();
  websv::filteredLogger logger{capture};
  struct Case {
    std::string line;
    bool kept;
  } cases[] = {
      {"http: TLS handshake error from 127.0.0.1:5000: EOF\n", false},
      {"http: TLS handshake error from [::1]:5000: EOF\n", false},
      // A request path may hold the words: its line stays.
      {"http: aborted request from 127.0.0.1:5000 for /TLS handshake error from x\n", true},
      {"prefix TLS handshake error suffix\n", true},
      {"http: panic serving 127.0.0.1:5000: boom\n", true},
      {"TLS handshake failure\n", true},
      {"", true},
  };
  std::string expected;
  for (const Case& c : cases) {
    std::error_code ec;
    // A dropped line still reports its full length and no error, so the writer doesn't take it for
    // a failed write.
    EXPECT_EQ(logger.Write(c.line, ec), c.line.size()) << c.line;
    EXPECT_FALSE(ec) << c.line;
    if (c.kept) expected += c.line;
  }
  EXPECT_EQ(captured, expected);
}

// Zero processors, which the standard library reports when it can't tell, still gives one loop.
TEST(LoopCount, OneLoopPerProcessorGivenUpToThree) {
  struct Case {
    unsigned processors, loops;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 3}, {5, 3}, {15, 3}, {64, 3}, {1024, 3}};
  for (const Case& c : cases) EXPECT_EQ(websv::loopCount(c.processors), c.loops) << c.processors;
}

TEST(Rendezvous, SenderWaitsUntilTheValueIsTaken) {
  Signal signal;
  Rendezvous<int> queue(signal);
  auto sent = std::async(std::launch::async, [&] { queue.send(8443); });
  {
    std::unique_lock lock(signal.mutex);
    // Waiting lets go of the mutex, and the condition is looked at first, so an offer made before
    // this line isn't missed.
    signal.changed.wait(lock, [&] { return queue.ready(); });
    // Offered but not taken: the sender is still waiting.
    EXPECT_EQ(sent.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(queue.take(), 8443);
    EXPECT_FALSE(queue.ready());
  }
  sent.get();
}

TEST(Rendezvous, TwoQueuesOnOneSignalReportWhicheverIsOffered) {
  Signal signal;
  Rendezvous<int> ports(signal);
  Rendezvous<std::string> errors(signal);
  std::thread sender([&] { errors.send("failed"); });
  std::unique_lock lock(signal.mutex);
  signal.changed.wait(lock, [&] { return ports.ready() || errors.ready(); });
  EXPECT_FALSE(ports.ready());
  EXPECT_EQ(errors.take(), "failed");
  // Unlocked before the join: a sender that needs the mutex to finish would otherwise never end.
  lock.unlock();
  sender.join();
}

}  // namespace
