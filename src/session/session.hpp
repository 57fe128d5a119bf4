// The one piece of state shared by the request handlers.
#pragma once
#include <atomic>

namespace session {
// Whether the player counts as logged in. Starts true so that the page opens
// without the login form until the first logout; never stored on disk.
extern std::atomic<bool> loggedIn;
}  // namespace session
