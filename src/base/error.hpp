// The error type of the start-up steps.
#pragma once
#include <optional>
#include <string>

// What provisioning routines return: nothing on success, else the message of
// the first error met.
using Error = std::optional<std::string>;
