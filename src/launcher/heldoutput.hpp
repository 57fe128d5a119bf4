// The console text of a start-up step that runs ahead of the step before it.
#pragma once
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace launcher {

// What a step that runs ahead writes to standard output: kept back until the
// step before it has succeeded, then written in the order it came and from
// then on at once; dropped when that step fails, and the step ahead is then
// to stop.
struct HeldOutput {
  enum class State { held, released, dropped };
  std::mutex mutex;
  std::condition_variable decided;
  State state = State::held;
  std::string kept;
};

// Writes text to standard output, at once when held is null.
void writeOut(HeldOutput* held, std::string_view text);

// Writes what was kept; what follows is written at once.
void release(HeldOutput& held);

// Forgets what was kept, and what follows.
void drop(HeldOutput& held);

// Whether the step ahead is to stop; never when held is null.
bool stopped(HeldOutput* held);

// Waits until the step before has succeeded or failed: true when it has
// succeeded, or held is null. What cannot be undone waits for this.
bool awaitRelease(HeldOutput* held);

}  // namespace launcher
