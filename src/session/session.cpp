// The login state.
#include "session/session.hpp"

namespace session {
std::atomic<bool> loggedIn{true};
}
