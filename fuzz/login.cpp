// The login body check: isObjectOrNull agrees with simdjson's reading of
// the same text, once the valid JSON that simdjson refuses (numbers beyond
// its range, lone surrogate escapes, texts with invalid UTF-8) is made plain.
#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "api/jsoncheck.hpp"
#include "check.hpp"

namespace {

using fuzz::require;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether token is one JSON number, read by the grammar's rules.
bool isNumber(std::string_view token) {
  std::size_t at = 0;
  const auto digits = [&] {
    const std::size_t first = at;
    while (at < token.size() && isDigit(token[at])) ++at;
    return at > first;
  };
  if (token.starts_with('-')) ++at;
  if (token.substr(at, 1) == "0") {
    ++at;
  } else if (!digits()) {
    return false;
  }
  if (token.substr(at, 1) == ".") {
    ++at;
    if (!digits()) return false;
  }
  if (token.substr(at, 1) == "e" || token.substr(at, 1) == "E") {
    ++at;
    if (token.substr(at, 1) == "+" || token.substr(at, 1) == "-") ++at;
    if (!digits()) return false;
  }
  return at == token.size();
}

bool inNumber(char c) {
  return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// text with every number "0", every \uXXXX escape "\u0041" and every byte
// from 0x80 up U+FFFD: each token stays one of its kind, valid or not, so the
// text stays valid or invalid as it was (such a byte outside a text is no
// JSON, and neither is U+FFFD), and simdjson reads it without its limits on
// values.
std::string plain(std::string_view text) {
  std::string out;
  bool inText = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else if (inText && c == '\\') {
      if (text.substr(i + 1, 1) == "u" && i + 6 <= text.size() && isHex(text[i + 2]) &&
          isHex(text[i + 3]) && isHex(text[i + 4]) && isHex(text[i + 5])) {
        out += "\\u0041";
        i += 6;
      } else {
        out.append(text.substr(i, 2));
        i += 2;
      }
    } else if (!inText && inNumber(c)) {
      std::size_t end = i;
      while (end < text.size() && inNumber(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      if (isNumber(token)) {
        out += '0';
      } else {
        out += token;
      }
      i = end;
    } else {
      if (c == '"') inText = !inText;
      out += c;
      ++i;
    }
  }
  return out;
}

simdjson::dom::parser& parser() {
  static simdjson::dom::parser instance;
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An allocation of exactly the body's size: the check must read no further.
  const auto body = std::make_unique<char[]>(size);
  if (size != 0) std::memcpy(body.get(), data, size);
  const std::string_view text(body.get(), size);
  const bool accepted = api::isObjectOrNull(text);

  const std::string reference = plain(text);
  simdjson::dom::element root;
  const simdjson::error_code error = parser().parse(reference).get(root);
  // Nesting beyond simdjson's depth is valid JSON that it does not read.
  if (error == simdjson::DEPTH_ERROR) return 0;
  const bool expected = !error && (root.is_object() || root.is_null());
  require(accepted == expected,
          accepted ? "the check accepts only an object or null"
                   : "the check accepts every object and null",
          text);
  return 0;
}
