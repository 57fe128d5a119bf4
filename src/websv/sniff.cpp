#include "websv/sniff.hpp"

namespace websv {
std::string sniffContentType(std::string_view body) {
  return body.starts_with("<!DOCTYPE") ? "text/html; charset=utf-8" : "text/plain; charset=utf-8";
}
}  // namespace websv
