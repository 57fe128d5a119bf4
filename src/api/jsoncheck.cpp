// The JSON syntax check of login bodies: one pass, nothing kept.
#include "api/jsoncheck.hpp"

#include <vector>

namespace api {
namespace {

struct Cursor {
  std::string_view text;
  std::size_t at = 0;

  bool done() const { return at == text.size(); }
  unsigned char peek() const { return done() ? 0 : static_cast<unsigned char>(text[at]); }
  bool take(char c) {
    if (done() || text[at] != c) return false;
    ++at;
    return true;
  }
};

void skipSpace(Cursor& c) {
  while (c.take(' ') || c.take('\t') || c.take('\n') || c.take('\r')) {
  }
}

bool isDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool isHex(unsigned char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool digits(Cursor& c) {
  std::size_t start = c.at;
  while (isDigit(c.peek())) ++c.at;
  return c.at > start;
}

bool number(Cursor& c) {
  c.take('-');
  if (!c.take('0') && !digits(c)) return false;
  if (c.take('.') && !digits(c)) return false;
  if (c.take('e') || c.take('E')) {
    if (!c.take('+')) c.take('-');
    if (!digits(c)) return false;
  }
  return true;
}

bool string(Cursor& c) {
  if (!c.take('"')) return false;
  for (;;) {
    if (c.done()) return false;
    unsigned char ch = c.peek();
    if (ch == '"') {
      ++c.at;
      return true;
    }
    if (ch < 0x20) return false;
    // Bytes from 0x80 up are text whether they form UTF-8 or not: the reader
    // takes each byte that starts no valid sequence for U+FFFD.
    ++c.at;
    if (ch != '\\') continue;
    if (c.done()) return false;
    char escape = c.text[c.at++];
    if (escape == 'u') {
      for (int i = 0; i < 4; ++i, ++c.at) {
        if (!isHex(c.peek())) return false;
      }
    } else if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos) {
      return false;
    }
  }
}

bool literal(Cursor& c, std::string_view word) {
  if (c.text.substr(c.at, word.size()) != word) return false;
  c.at += word.size();
  return true;
}

bool scalar(Cursor& c) {
  switch (c.peek()) {
    case '"':
      return string(c);
    case 't':
      return literal(c, "true");
    case 'f':
      return literal(c, "false");
    case 'n':
      return literal(c, "null");
    default:
      return number(c);
  }
}

bool memberName(Cursor& c) {
  skipSpace(c);
  if (!string(c)) return false;
  skipSpace(c);
  return c.take(':');
}

// One JSON value and nothing after it. Nesting is tracked on a heap stack, so
// a deeply nested body cannot exhaust the thread's stack.
bool singleValue(Cursor& c) {
  std::vector<char> open;  // the closing bracket of every open container
  for (;;) {
    // A value is expected here.
    skipSpace(c);
    if (c.take('{')) {
      skipSpace(c);
      if (!c.take('}')) {
        open.push_back('}');
        if (!memberName(c)) return false;
        continue;
      }
    } else if (c.take('[')) {
      skipSpace(c);
      if (!c.take(']')) {
        open.push_back(']');
        continue;
      }
    } else if (!scalar(c)) {
      return false;
    }
    // A value ended: close containers until one takes a further value.
    for (;;) {
      skipSpace(c);
      if (open.empty()) return c.done();
      if (c.take(',')) {
        if (open.back() == '}' && !memberName(c)) return false;
        break;
      }
      if (!c.take(open.back())) return false;
      open.pop_back();
    }
  }
}

}  // namespace

bool isObjectOrNull(std::string_view text) {
  Cursor c{text};
  skipSpace(c);
  if (c.peek() != '{' && c.peek() != 'n') return false;
  return singleValue(c);
}

}  // namespace api
