// The one-time download of the ranking database.
#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "fetch/httpclient.hpp"
#include "launcher/heldoutput.hpp"

namespace launcher {

// Downloads and extracts the ranking database into ./cache/jsondb unless that
// directory exists already. kept is the player's archive: never removed as a
// leftover when it is named like the downloaded one; one where a download
// writes or removes is the caller's to refuse first (downloadPath,
// extractionLeftovers). Its lines and bars go to held (writeOut): when that
// is dropped it stops, removing what it downloaded or extracted.
Error unzipdb(const std::string& kept, HeldOutput* held = nullptr);

// When the database is to be downloaded at this start: the path that the
// download writes (through a link there); nullopt when it is in place.
std::optional<std::filesystem::path> downloadPath();

// When the database is to be downloaded at this start: the working folders
// that earlier extractions left, which it removes (a link there alone, not
// what it leads to); none when the database is in place.
std::vector<std::filesystem::path> extractionLeftovers();

// Stores the body of a GET for url at path, drawing the progress bar to held
// while it arrives. A response without a positive Content-Length is an
// error; so is held dropped meanwhile.
Error downloadFileWithProgress(const std::string& path, const std::string& url,
                               HeldOutput* held = nullptr);

// The player's text of a transfer from url that failed as failure says,
// cause being the technical text. A mirror host that never resolves (a name
// under "invalid", the build's placeholder) is told as a program built
// without a mirror, whatever the failure.
std::string downloadFault(httpclient::Failure failure, const std::string& cause,
                          std::string_view url);

// Whether a progress bar is due: strictly more than 300 ms since the last one.
bool progressDue(std::chrono::steady_clock::duration sinceLast);

}  // namespace launcher
