// Ranking keys and page numbers read from request paths and queries.
#include "api/routekey.hpp"

#include <limits>

#include "http/message.hpp"

namespace api {

std::int64_t readInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulated as a negative number, whose range holds the smallest value.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool clamped = false;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value < (lowest + digit) / 10) clamped = true;
    if (!clamped) value = value * 10 - digit;
  }
  if (clamped) return negative ? lowest : std::numeric_limits<std::int64_t>::max();
  if (negative) return value;
  return value == lowest ? std::numeric_limits<std::int64_t>::max() : -value;
}

MonthKey monthKey(std::string_view key) {
  const std::size_t slash = key.find('/');
  if (slash == std::string_view::npos) {
    throw http::Aborted(400, "month key without a month: \"" + std::string(key) + "\"");
  }
  std::string_view month = key.substr(slash + 1);
  month = month.substr(0, month.find('/'));
  return {readInteger(key.substr(0, slash)), readInteger(month)};
}

std::string_view keyFrom(std::string_view path, std::size_t skip) {
  if (path.size() < skip) {
    throw http::Aborted(400, "path too short for its key: " + std::string(path));
  }
  return path.substr(skip);
}

bool unsafeKey(std::string_view key) {
  // A NUL byte would cut the file name short in the C library.
  return key.find('/') != std::string_view::npos || key.find('\\') != std::string_view::npos ||
         key.find("..") != std::string_view::npos || key.find('\0') != std::string_view::npos;
}

}  // namespace api
