// Console text kept back until the step before has had its say.
#include "launcher/heldoutput.hpp"

#include "base/console.hpp"

namespace launcher {

void writeOut(HeldOutput* held, std::string_view text) {
  if (!held) {
    console::launcherOut(text);
    return;
  }
  // Written under the lock, so that nothing overtakes what release writes.
  std::lock_guard lock(held->mutex);
  if (held->state == HeldOutput::State::held) held->kept += text;
  if (held->state == HeldOutput::State::released) console::launcherOut(text);
}

void release(HeldOutput& held) {
  std::lock_guard lock(held.mutex);
  console::launcherOut(held.kept);
  held.kept.clear();
  held.state = HeldOutput::State::released;
  held.decided.notify_all();
}

void drop(HeldOutput& held) {
  std::lock_guard lock(held.mutex);
  held.kept.clear();
  held.state = HeldOutput::State::dropped;
  held.decided.notify_all();
}

bool stopped(HeldOutput* held) {
  if (!held) return false;
  std::lock_guard lock(held->mutex);
  return held->state == HeldOutput::State::dropped;
}

bool awaitRelease(HeldOutput* held) {
  if (!held) return true;
  std::unique_lock lock(held->mutex);
  held->decided.wait(lock, [&] { return held->state != HeldOutput::State::held; });
  return held->state == HeldOutput::State::released;
}

}  // namespace launcher
