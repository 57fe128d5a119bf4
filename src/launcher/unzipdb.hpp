// The one-time download of the ranking database.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "fetch/httpclient.hpp"

namespace launcher {

// Downloads and extracts the ranking database into ./cache/jsondb unless that
// directory exists already. kept is the player's archive: never removed or
// written over, also when it is named like the downloaded one.
Error unzipdb(const std::string& kept);

// Stores the body of a GET for url at path, drawing the progress bar while it
// arrives. A response without a positive Content-Length is an error.
Error downloadFileWithProgress(const std::string& path, const std::string& url);

// The player's text of a transfer from url that failed as failure says,
// cause being the technical text. A mirror host that never resolves (a name
// under "invalid", the build's placeholder) is told as a program built
// without a mirror, whatever the failure.
std::string downloadFault(httpclient::Failure failure, const std::string& cause,
                          std::string_view url);

// Whether a progress bar is due: strictly more than 300 ms since the last one.
bool progressDue(std::chrono::steady_clock::duration sinceLast);

}  // namespace launcher
