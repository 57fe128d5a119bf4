// ZIP extraction with a one-line console progress bar.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "error.hpp"

namespace launcher {

// Extracts every entry of the archive at source below destination, drawing the
// progress bar; ends the bar with a line break on success.
Error unzipWithProgress(const std::string& source, const std::string& destination);

// Where the entry named name lands below destination, lexically cleaned;
// nullopt when the name climbs out of it.
std::optional<std::filesystem::path> targetPath(const std::string& destination,
                                                const std::string& name);

// Draws "\r[" + 40 cells + "] " + percent with one decimal + "%", no line break.
void printProgressBar(double percent);

}  // namespace launcher
