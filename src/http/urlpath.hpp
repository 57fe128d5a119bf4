// Request-target helpers: percent-decoding, path cleaning and query reading.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace http {

// Resolves every %XX escape; nullopt when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// The clean form of a path: "." segments dropped, ".." segments resolved,
// repeated slashes collapsed, a leading slash added, a trailing slash kept.
// Only "/" separates segments.
std::string cleanPath(std::string_view path);

// Whether path is in clean form already (cleanPath gives it back as it is),
// told without making the clean form.
bool isCleanPath(std::string_view path);

// text with every byte that is neither a letter, a digit nor in keep written
// as %XX (upper-case hex).
std::string percentEncode(std::string_view text, std::string_view keep);

// Escapes a decoded path for a Location header (bytes outside the path
// characters of RFC 3986 become %XX).
std::string escapePath(std::string_view path);

// The first value of key in a form-encoded query ("+" is a space, escapes are
// decoded, a pair holding ";" or a malformed escape is skipped); nullopt when
// the key is absent.
std::optional<std::string> queryValue(std::string_view query, std::string_view key);

}  // namespace http
