// Reading the ranking routes' keys and numbers from a request.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace api {

// An optional sign and one or more decimal digits, clamped to the 64-bit
// range; any other text (the empty one included) reads as 0.
std::int64_t readInteger(std::string_view text);

struct MonthKey {
  std::int64_t year;
  std::int64_t month;
};

// The first two "/"-separated segments of key read as integers; throws
// http::Aborted 400 when key has no "/".
MonthKey monthKey(std::string_view key);

// path without its first skip bytes; throws http::Aborted 400 when path is
// shorter than that.
std::string_view keyFrom(std::string_view path, std::size_t skip);

// A text key that could name a file outside its category ("/", "\\" or "..")
// or that the C library would cut short (a NUL byte).
bool unsafeKey(std::string_view key);

}  // namespace api
