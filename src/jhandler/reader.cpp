// simdjson's reading, with invalid UTF-8, long integers and -0 brought into line.
#include "jhandler/reader.hpp"

#include "base/utf8.hpp"

namespace jhandler {

namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The code unit of a \uXXXX escape whose hex digits start at text[at], or -1.
long escapedUnit(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return -1;
  long unit = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    int digit;
    if (isDigit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return -1;
    }
    unit = unit * 16 + digit;
  }
  return unit;
}

bool highSurrogate(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool lowSurrogate(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Copies the escape at text[at] (just after a backslash) to out; the number
// of bytes consumed.
std::size_t repairEscape(std::string_view text, std::size_t at, std::string& out) {
  if (at >= text.size() || text[at] != 'u') {
    if (at < text.size()) out += text[at];
    return 1;
  }
  const long unit = escapedUnit(text, at + 1);
  if (highSurrogate(unit) && text.substr(at + 5, 2) == "\\u" &&
      lowSurrogate(escapedUnit(text, at + 7))) {
    out.append(text, at, 11);
    return 11;
  }
  if (highSurrogate(unit) || lowSurrogate(unit)) {
    out += "ufffd";
    return 5;
  }
  out += 'u';
  return 1;
}

// Copies the number token at text[at] to out, made readable as a double; the
// number of bytes consumed. The whole token is taken, fraction and exponent
// included, so that their digits are never read as tokens of their own; only
// an integer (no fraction, no exponent) is changed.
std::size_t repairNumber(std::string_view text, std::size_t at, std::string& out) {
  std::size_t end = at;
  const auto digitsFrom = [&] {
    const std::size_t first = end;
    while (end < text.size() && isDigit(text[end])) ++end;
    return end - first;
  };
  if (end < text.size() && text[end] == '-') ++end;
  const std::size_t integral = digitsFrom();
  bool integer = true;
  if (end < text.size() && text[end] == '.') {
    ++end;
    digitsFrom();
    integer = false;
  }
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    ++end;
    if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
    digitsFrom();
    integer = false;
  }
  const std::string_view token = text.substr(at, end - at);
  out += token;
  if (integer && (token == "-0" || integral >= 19)) out += ".0";
  return end - at;
}

// Whether simdjson would read a number of bytes other than as a double the
// way the rest of the system expects it.
bool needsNumberRepair(std::string_view bytes) {
  for (std::size_t at = bytes.find("-0"); at != std::string_view::npos;
       at = bytes.find("-0", at + 1)) {
    const char next = at + 2 < bytes.size() ? bytes[at + 2] : ' ';
    if (!isDigit(next) && next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

bool repairable(simdjson::error_code error) {
  return error == simdjson::UTF8_ERROR || error == simdjson::STRING_ERROR ||
         error == simdjson::NUMBER_ERROR;
}

std::optional<simdjson::dom::element> parseOnce(simdjson::dom::parser& parser,
                                                std::string_view bytes, std::size_t spare,
                                                simdjson::error_code& error) {
  simdjson::dom::element root;
  // The parser reads a little past the end; with that much room already
  // there it need not copy the text into a buffer of its own.
  const bool copy = spare < simdjson::SIMDJSON_PADDING;
  error = parser.parse(bytes.data(), bytes.size(), copy).get(root);
  if (error) return std::nullopt;
  return root;
}

}  // namespace

std::string repairJson(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 16);
  bool inText = false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char c = bytes[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const std::size_t length = utf8SequenceLength(bytes, i);
      if (length == 0) {
        out += replacementCharacter;
        ++i;
      } else {
        out.append(bytes, i, length);
        i += length;
      }
    } else if (inText && c == '\\') {
      out += c;
      i += 1 + repairEscape(bytes, i + 1, out);
    } else if (c == '"') {
      inText = !inText;
      out += c;
      ++i;
    } else if (!inText && (c == '-' || isDigit(c))) {
      i += repairNumber(bytes, i, out);
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

std::optional<simdjson::dom::element> parseJson(simdjson::dom::parser& parser,
                                                std::string_view bytes, std::size_t spare) {
  // A byte-order mark is not JSON, whatever the library version makes of it.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  simdjson::error_code error = simdjson::SUCCESS;
  if (!needsNumberRepair(bytes)) {
    auto root = parseOnce(parser, bytes, spare, error);
    if (root || !repairable(error)) return root;
  }
  return parseOnce(parser, repairJson(bytes), 0, error);
}

}  // namespace jhandler
