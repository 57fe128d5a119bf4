// The compact JSON writer with sorted members.
#include "jhandler/writer.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace jhandler {

namespace dom = simdjson::dom;

namespace {

// The first eight bytes of name, zero-padded, as a number that orders as the
// names do; equal numbers leave the order to the rest of the names.
std::uint64_t namePrefix(std::string_view name) {
  std::uint64_t prefix = 0;
  const std::size_t count = std::min<std::size_t>(name.size(), 8);
  for (std::size_t i = 0; i < count; ++i) {
    prefix |= std::uint64_t{static_cast<unsigned char>(name[i])} << (56 - 8 * i);
  }
  return prefix;
}

}  // namespace

namespace {

// Sorts items stably by the names nameOf gives them, so that of equal names
// the one given last stays last. Lists are mostly small: insertion sort there,
// on the names' prefixes, as it needs no allocation and compares whole names
// only on equal prefixes.
template <class Item, class NameOf>
void sortByName(Item* items, std::size_t count, NameOf nameOf) {
  constexpr std::size_t small = 32;
  if (count > small) {
    std::stable_sort(items, items + count,
                     [&](const Item& a, const Item& b) { return nameOf(a) < nameOf(b); });
    return;
  }
  std::uint64_t prefixes[small];
  for (std::size_t i = 0; i < count; ++i) {
    const Item item = items[i];
    const std::string_view name = nameOf(item);
    const std::uint64_t prefix = namePrefix(name);
    std::size_t at = i;
    for (; at > 0; --at) {
      const std::uint64_t before = prefixes[at - 1];
      if (before < prefix || (before == prefix && !(name < nameOf(items[at - 1])))) break;
      items[at] = items[at - 1];
      prefixes[at] = before;
    }
    items[at] = item;
    prefixes[at] = prefix;
  }
}

// Drops from the sorted items each one whose name the next one repeats,
// keeping the last of equal names.
template <class Item, class NameOf>
void dropRepeated(std::vector<Item>& items, NameOf nameOf) {
  auto kept = items.begin();
  for (auto it = kept; it != items.end(); ++it) {
    if (std::next(it) != items.end() && nameOf(*std::next(it)) == nameOf(*it)) continue;
    *kept++ = *it;
  }
  items.erase(kept, items.end());
}

}  // namespace

void Buffer::reserve(std::size_t capacity) {
  if (capacity <= capacity_) return;
  capacity = std::max(capacity, 2 * capacity_);
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
  if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

void Output::grow(std::size_t count) {
  const std::size_t used = written();
  buffer_.resize(used);
  buffer_.reserve(used + count);
  cursor_ = buffer_.data() + used;
  end_ = buffer_.data() + buffer_.capacity();
}

void writeInteger(Output& out, std::int64_t value) {
  constexpr std::size_t longest = 20;  // -9223372036854775808
  out.reserve(longest);
  out.moveTo(std::to_chars(out.cursor(), out.cursor() + longest, value).ptr);
}

void writeNumber(Output& out, double value) {
  if (value == 0) {
    out.reserve(2);
    out.put(std::signbit(value) ? "-0" : "0");
    return;
  }
  // Exact integers need no digit search.
  if (std::abs(value) < 0x1p53 && value == std::trunc(value)) {
    writeInteger(out, static_cast<std::int64_t>(value));
    return;
  }
  // The shortest round-trip digits, then laid out the way JavaScript does;
  // no layout is longer than 32 bytes (-0.00000 and 17 digits is the longest).
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr - buffer);
  out.reserve(32);
  if (text.front() == '-') {
    out.put('-');
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  char digitBuffer[24];
  std::size_t count = 0;
  for (char c : text.substr(0, e)) {
    if (c != '.') digitBuffer[count++] = c;
  }
  const std::string_view digits(digitBuffer, count);
  int exponent = 0;
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const auto zeros = [&out](int n) {
    for (int i = 0; i < n; ++i) out.put('0');
  };
  const int length = static_cast<int>(count);
  const int point = exponent + 1;  // digits before the decimal point
  if (length <= point && point <= 21) {
    out.put(digits);
    zeros(point - length);
  } else if (0 < point && point <= 21) {
    out.put(digits.substr(0, point));
    out.put('.');
    out.put(digits.substr(point));
  } else if (-6 < point && point <= 0) {
    out.put("0.");
    zeros(-point);
    out.put(digits);
  } else {
    out.put(digits[0]);
    if (length > 1) {
      out.put('.');
      out.put(digits.substr(1));
    }
    out.put(exponent < 0 ? "e-" : "e+");
    writeInteger(out, std::abs(exponent));
  }
}

namespace {

// The longest escape: \u00xx.
constexpr std::size_t longestEscape = 6;

// The escape of an ASCII byte that is not plain, into room made for it.
void writeEscape(Output& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out.put("\\\"");
      return;
    case '\\':
      out.put("\\\\");
      return;
    case '\b':
      out.put("\\b");
      return;
    case '\f':
      out.put("\\f");
      return;
    case '\n':
      out.put("\\n");
      return;
    case '\r':
      out.put("\\r");
      return;
    case '\t':
      out.put("\\t");
      return;
    default: {
      const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.put(escape, sizeof escape);
    }
  }
}

constexpr std::uint64_t eachByte = 0x0101010101010101;
constexpr std::uint64_t highBits = 0x8080808080808080;

// Bytes as a word whose lowest byte is the first.
std::uint64_t load8(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}
std::uint64_t load4(const char* bytes) {
  std::uint32_t word;
  std::memcpy(&word, bytes, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// Fewer than eight bytes as load8 gives them, the rest zero. Fixed-size loads
// that overlap: a copy of variable size costs a call and stalls the load.
std::uint64_t loadShort(const char* bytes, std::size_t count) {
  if (count >= 4) return load4(bytes) | load4(bytes + count - 4) << (8 * (count - 4));
  if (count == 0) return 0;
  const auto byte = [bytes](std::size_t i) -> std::uint64_t {
    return std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  };
  return byte(0) | byte(count / 2) | byte(count - 1);
}

// The high bit of each byte of word that is zero. Borrows can mark bytes above
// a zero byte too, but never below one, so the lowest mark is exact.
constexpr std::uint64_t zeroBytes(std::uint64_t word) {
  return (word - eachByte) & ~word & highBits;
}

// Marks, as zeroBytes does, the bytes of a valid UTF-8 text that need a look:
// the escaped ASCII bytes and E2, which leads U+2028 and U+2029.
constexpr std::uint64_t lookFlags(std::uint64_t word) {
  const auto equal = [word](unsigned char c) { return zeroBytes(word ^ (eachByte * c)); };
  const std::uint64_t control = (word - eachByte * 0x20) & ~word & highBits;
  return control | equal('"') | equal('\\') | equal('<') | equal('>') | equal('&') | equal(0xE2);
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() <= 8) return loadShort(a.data(), a.size()) == loadShort(b.data(), b.size());
  return std::memcmp(a.data(), b.data(), a.size()) == 0;
}

void writeValidString(Output& out, std::string_view text) {
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  // Room for the text as it is and its quotes; each escape makes more.
  out.reserve(size + 2);
  out.put('"');
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < size) {
    // Eight bytes at a time: texts are mostly long runs that need no look.
    std::uint64_t flags;
    if (size - i >= 8) {
      flags = lookFlags(load8(bytes + i));
      if (flags == 0) {
        i += 8;
        continue;
      }
    } else {
      const std::size_t left = size - i;
      flags = lookFlags(loadShort(bytes + i, left)) & ((std::uint64_t{1} << (8 * left)) - 1);
      if (flags == 0) break;
    }
    i += static_cast<std::size_t>(std::countr_zero(flags)) / 8;
    const auto c = static_cast<unsigned char>(bytes[i]);
    // In valid UTF-8, E2 always starts a three-byte sequence.
    const bool separator =
        c == 0xE2 && bytes[i + 1] == '\x80' && (bytes[i + 2] == '\xA8' || bytes[i + 2] == '\xA9');
    if (c == 0xE2 && !separator) {
      i += 3;
      continue;
    }
    out.reserve(size - run + 1 + longestEscape);
    out.put(bytes + run, i - run);
    if (separator) {
      out.put(bytes[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
      i += 3;
    } else {
      writeEscape(out, c);
      ++i;
    }
    run = i;
  }
  out.put(bytes + run, size - run);
  out.put('"');
}

void learnShape(Shape& shape) {
  shape.order.clear();
  for (std::uint32_t i = 0; i < shape.names.size(); ++i) shape.order.push_back(i);
  const auto name = [&shape](std::uint32_t i) { return shape.names[i]; };
  sortByName(shape.order.data(), shape.order.size(), name);
  dropRepeated(shape.order, name);
  shape.written.clear();
  shape.ends.clear();
  {
    Output out(shape.written);
    for (std::size_t k = 0; k < shape.order.size(); ++k) {
      out.reserve(1);
      if (k != 0) out.put(',');
      writeValidString(out, shape.names[shape.order[k]]);
      out.reserve(1);
      out.put(':');
      shape.ends.push_back(static_cast<std::uint32_t>(out.written()));
    }
  }
  shape.written.reserve(shape.written.size() + shapeSlack);
}

void forgetShape(Shape& shape) {
  shape.names.clear();
  shape.order.clear();
  shape.written.clear();
  shape.ends.clear();
}

namespace {

// Integers below 2^53 in magnitude are exact as doubles and written as they
// are; larger ones go through the double they are read as.
constexpr std::int64_t exactLimit = std::int64_t{1} << 53;

}  // namespace

namespace {

void writeObject(Output& out, dom::object object, Scratch& scratch) {
  const std::size_t first = scratch.members.size();
  for (dom::key_value_pair member : object) scratch.members.emplace_back(member.key, member.value);
  const std::size_t depth = scratch.depth;
  if (scratch.shapes.size() <= depth) scratch.shapes.resize(depth + 1);
  fitShape(scratch.shapes[depth], scratch.members.size() - first,
           [&](std::size_t i) { return scratch.members[first + i].first; });
  out.reserve(1);
  out.put('{');
  ++scratch.depth;
  // Nested values add shapes and members, so both are looked up afresh.
  std::uint32_t start = 0;
  for (std::size_t k = 0; k < scratch.shapes[depth].order.size(); ++k) {
    const Shape& shape = scratch.shapes[depth];
    const std::uint32_t end = shape.ends[k];
    out.reserve(end - start);
    out.put(shape.written.data() + start, end - start);
    start = end;
    writeValue(out, scratch.members[first + shape.order[k]].second, scratch);
  }
  --scratch.depth;
  out.reserve(1);
  out.put('}');
  scratch.members.resize(first);
}

}  // namespace

void writeValue(Output& out, dom::element value, Scratch& scratch) {
  switch (value.type()) {
    case dom::element_type::OBJECT:
      writeObject(out, value.get_object().value_unsafe(), scratch);
      break;
    case dom::element_type::ARRAY: {
      const dom::array array = value.get_array().value_unsafe();
      out.reserve(1);
      out.put('[');
      bool first = true;
      for (dom::element item : array) {
        if (!first) {
          out.reserve(1);
          out.put(',');
        }
        first = false;
        writeValue(out, item, scratch);
      }
      out.reserve(1);
      out.put(']');
      break;
    }
    case dom::element_type::STRING:
      writeValidString(out, value.get_string().value_unsafe());
      break;
    case dom::element_type::INT64: {
      const std::int64_t integer = value.get_int64().value_unsafe();
      if (-exactLimit < integer && integer < exactLimit) {
        writeInteger(out, integer);
      } else {
        writeNumber(out, static_cast<double>(integer));
      }
      break;
    }
    case dom::element_type::UINT64: {
      const std::uint64_t integer = value.get_uint64().value_unsafe();
      if (integer < static_cast<std::uint64_t>(exactLimit)) {
        writeInteger(out, static_cast<std::int64_t>(integer));
      } else {
        writeNumber(out, static_cast<double>(integer));
      }
      break;
    }
    case dom::element_type::DOUBLE:
      writeNumber(out, value.get_double().value_unsafe());
      break;
    case dom::element_type::BOOL:
      out.reserve(5);
      out.put(value.get_bool().value_unsafe() ? "true" : "false");
      break;
    case dom::element_type::NULL_VALUE:
      out.reserve(4);
      out.put("null");
      break;
  }
}

}  // namespace jhandler
