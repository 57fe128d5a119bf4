// The one-time download of the ranking database.
#pragma once
#include <string>

#include "error.hpp"

namespace launcher {

// Downloads and extracts the ranking database into ./cache/jsondb unless that
// directory exists already.
Error unzipdb();

}  // namespace launcher
