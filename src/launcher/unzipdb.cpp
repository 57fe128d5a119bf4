#include "launcher/unzipdb.hpp"

namespace launcher {
Error unzipdb() {
  return std::nullopt;
}
}  // namespace launcher
