#include "launcher/extract.hpp"

namespace launcher {
Error unzipWithProgress(const std::string&, const std::string&) {
  return std::nullopt;
}
void printProgressBar(double) {}
}  // namespace launcher
