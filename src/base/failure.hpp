// What escaped a coroutine, a thread's work or an event loop, as the text of
// its one log line.
#pragma once
#include <exception>
#include <string>

// The exception's message; a system error's without the code and place that
// its text carries at the end.
std::string failureText(std::exception_ptr escaped);
