// The one-pass reader of plain chunks. It accepts only text it is sure of and
// writes it the way the decoder's reading would; anything else (escapes a
// reply writes differently, invalid or doubtful bytes, numbers that do not
// convert exactly, deep nesting, any error) is left to the decoder, which
// decides.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

#include "jhandler/chunk.hpp"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace jhandler {

namespace {

// Deeper documents go to the decoder, which has its own limit.
constexpr std::size_t scanDepth = 64;

// Integers of up to 15 digits are exact doubles, and a JSON integer is
// already in its shortest form (-0 included): written as they stand.
constexpr std::size_t exactDigits = 15;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Escapes that a reply writes the same way: \" \\ \b \f \n \r \t.
bool isVerbatimEscape(char c) {
  return c == '"' || c == '\\' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
}

// Where in the block at bytes the first byte lies that a text cannot simply
// copy: a quote, a backslash, a control character, < > & and E2 (which leads
// U+2028 and U+2029); the block's size when there is none.
#if defined(__SSE2__) || defined(_M_X64)
// Two SSE2 blocks: most texts and names end within the first 32 bytes.
constexpr std::size_t blockSize = 32;
unsigned specialMask(const char* bytes) {
  const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
  const auto equal = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  // '"' and '&' are 0x22 and 0x26, '<' and '>' 0x3C and 0x3E: setting one
  // bit makes each pair one value, and no other byte reaches it.
  const __m128i quoteOrAmpersand = equal(_mm_or_si128(block, _mm_set1_epi8(0x04)), 0x26);
  const __m128i angle = equal(_mm_or_si128(block, _mm_set1_epi8(0x02)), 0x3E);
  // Bytes below 0x20 are those that a saturating subtraction of 0x1F zeroes.
  const __m128i control =
      _mm_cmpeq_epi8(_mm_subs_epu8(block, _mm_set1_epi8(0x1F)), _mm_setzero_si128());
  const __m128i special =
      _mm_or_si128(_mm_or_si128(quoteOrAmpersand, angle),
                   _mm_or_si128(control, _mm_or_si128(equal(block, '\\'), equal(block, '\xE2'))));
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
std::size_t firstSpecial(const char* bytes) {
  // Most names and texts end within the first half.
  const unsigned low = specialMask(bytes);
  if (low != 0) return static_cast<std::size_t>(std::countr_zero(low));
  const unsigned high = specialMask(bytes + 16);
  return high == 0 ? blockSize : 16 + static_cast<std::size_t>(std::countr_zero(high));
}
#else
constexpr std::size_t blockSize = 8;
std::size_t firstSpecial(const char* bytes) {
  constexpr std::uint64_t each = 0x0101010101010101, high = 0x8080808080808080;
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  const auto zero = [](std::uint64_t w) { return (w - each) & ~w & high; };
  const auto equal = [&](unsigned char c) { return zero(word ^ (each * c)); };
  const std::uint64_t flags = ((word - each * 0x20) & ~word & high) | equal('"') | equal('\\') |
                              equal('<') | equal('>') | equal('&') | equal(0xE2);
  // Borrows can mark bytes above the first marked one, never below it.
  return flags == 0 ? blockSize : static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}
#endif

// Inputs must have this much room past their end: blocks are read whole, and
// pieces are copied in whole blocks.
constexpr std::size_t inputSlack = 64;

// Copies count bytes in one block of 32 when they fit: the source may be
// read and the destination written up to 32 bytes past count. The block read
// past a text may reach where it goes, so the whole block is loaded before it
// is stored (a library memmove call would cost more than the copy).
void copyWithSlack(char* to, const char* from, std::size_t count) {
  if (count <= 32) {
    struct Half {
      std::uint64_t words[2];
    } low, high;
    std::memcpy(&low, from, 16);
    std::memcpy(&high, from + 16, 16);
    std::memcpy(to, &low, 16);
    std::memcpy(to + 16, &high, 16);
  } else {
    std::memmove(to, from, count);
  }
}

// Writes the object of the members that shape was fitted to, whose values'
// texts valueAt(i) gives, at out; where it ends. Copies whole blocks: out
// needs 32 bytes of room past the object, and every text room to be read past
// its end.
template <class ValueAt>
char* writeShaped(char* out, const Shape& shape, const Buffer& buffer, ValueAt valueAt) {
  *out++ = '{';
  std::uint32_t start = 0;
  for (std::size_t k = 0; k < shape.order.size(); ++k) {
    const std::uint32_t end = shape.ends[k];
    copyWithSlack(out, shape.written.data() + start, end - start);
    out += end - start;
    start = end;
    const Text& value = valueAt(shape.order[k]);
    copyWithSlack(out, value.data(buffer), value.size);
    out += value.size;
  }
  *out++ = '}';
  return out;
}

// How many of the eight bytes at bytes are digits before the first that is
// not one; without a branch per digit.
std::size_t leadingDigits(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  // A byte is a digit when it is 0x30 to 0x39: its high nibble is 3 and
  // adding 6 to it does not carry into the high nibble. Carries between
  // bytes only reach bytes after a byte that is not a digit.
  const std::uint64_t high = (word & 0xF0F0F0F0F0F0F0F0) ^ 0x3030303030303030;
  const std::uint64_t carry = (word + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0;
  const std::uint64_t notDigit = high | (carry ^ 0x3030303030303030);
  return notDigit == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(notDigit)) / 8;
}

// What a reading returns when the text is not for the scanner.
constexpr Text refused{nullptr, 0, ~std::uint32_t{0}};
bool isRefused(const Text& text) {
  return text.size == refused.size;
}

class Scanner {
 public:
  Scanner(std::string_view bytes, Workspace& work)
      : at_(bytes.data()), end_(bytes.data() + bytes.size()), work_(work) {}

  bool chunk(Chunk& chunk);

 private:
  void skipSpace() {
    // Compact text has none: one comparison decides (white space is below '!').
    if (at_ != end_ && static_cast<unsigned char>(at_[0]) > 0x20) return;
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
  }
  // Steps over c (after white space), if it is next.
  bool take(char c) {
    skipSpace();
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }
  // The position of the first byte from from on that a text cannot copy, or
  // the end.
  const char* special(const char* from) const {
    for (;; from += blockSize) {
      const std::size_t offset = firstSpecial(from);
      if (offset != blockSize) return from + offset;
      if (from + blockSize >= end_) return end_;
    }
  }
  void append(char c) {
    Buffer& buffer = work_.buffer;
    buffer.reserve(buffer.size() + 1);
    buffer.data()[buffer.size()] = c;
    buffer.resize(buffer.size() + 1);
  }

  // A member's name and the colon after it; a name without data when refused.
  std::string_view name();
  // Values return their texts, or refused. Results come back in registers:
  // a result written to memory and read back at once stalls the processor.
  Text value(std::size_t depth);
  Text string();
  Text number();
  Text literal();
  Text object(std::size_t depth);
  Text array(std::size_t depth, std::vector<Text>* items);
  bool response(Chunk& chunk);

  // Calls readMember(name) for each member of the object at at_, which reads
  // the member's value.
  template <class ReadMember>
  bool members(ReadMember readMember);
  // How an object compares with the one before it at its depth.
  enum class Likeness { same, other, refused };
  Likeness expectedMembers(std::size_t depth, std::size_t& valueBytes);
  std::size_t plainNumber(const char* at) const;

  const char* at_;
  const char* const end_;
  Workspace& work_;
};

std::string_view Scanner::name() {
  skipSpace();
  if (at_ == end_ || *at_ != '"') return {};
  const char* const start = at_ + 1;
  const char* at = start;
  for (;;) {
    at = special(at);
    if (at >= end_ || *at == '\\' || static_cast<unsigned char>(*at) < 0x20) return {};
    if (*at == '"') break;
    ++at;  // < > & and E2 need no care here: the shape escapes names
  }
  at_ = at + 1;
  if (!take(':')) return {};
  return {start, static_cast<std::size_t>(at - start)};
}

Text Scanner::string() {
  const char* const start = at_;
  const char* run = at_ + 1;
  const char* at = run;
  std::optional<Output> out;
  std::size_t written = 0;
  for (;;) {
    at = special(at);
    if (at >= end_ || static_cast<unsigned char>(*at) < 0x20) return refused;
    if (*at == '"') break;
    if (*at == '\\') {
      // The escapes a reply writes as they stand are copied as they stand;
      // others (\/ and \u) are the decoder's.
      if (end_ - at < 2 || !isVerbatimEscape(at[1])) return refused;
      at += 2;
      continue;
    }
    const bool separator =
        *at == '\xE2' && end_ - at >= 3 && at[1] == '\x80' && (at[2] == '\xA8' || at[2] == '\xA9');
    if (*at == '\xE2' && !separator) {
      at += 1;
      continue;
    }
    if (!out) {
      written = work_.buffer.size();
      out.emplace(work_.buffer);
      out->reserve(1);
      out->put('"');
    }
    out->reserve(static_cast<std::size_t>(at - run) + 6);
    out->put(run, static_cast<std::size_t>(at - run));
    if (separator) {
      out->put(at[2] == '\xA8' ? "\\u2028" : "\\u2029");
      at += 3;
    } else {
      out->put(*at == '<' ? "\\u003c" : *at == '>' ? "\\u003e" : "\\u0026");
      at += 1;
    }
    run = at;
  }
  at_ = at + 1;
  if (!out) return inputText(start, static_cast<std::size_t>(at_ - start));
  out->reserve(static_cast<std::size_t>(at - run) + 1);
  out->put(run, static_cast<std::size_t>(at - run));
  out->put('"');
  out.reset();
  return bufferText(work_.buffer, written);
}

Text Scanner::number() {
  const char* const start = at_;
  const char* at = at_;
  // Eight bytes at a time, without a branch per digit; the input has room
  // past its end, and the end stops the count.
  const auto digits = [&] {
    const char* first = at;
    for (;;) {
      const std::size_t count = leadingDigits(at);
      at = std::min(at + count, end_);
      if (count != 8 || at == end_) break;
    }
    return static_cast<std::size_t>(at - first);
  };
  if (*at == '-') ++at;
  if (at == end_ || !isDigit(*at)) return refused;
  const bool zero = *at == '0';
  const std::size_t integral = zero ? (++at, 1) : digits();
  std::size_t fraction = 0;
  std::size_t fractionZeros = 0;  // leading zeros of the fraction
  if (at < end_ && *at == '.') {
    ++at;
    const char* first = at;
    while (at < end_ && *at == '0') ++at;
    fractionZeros = static_cast<std::size_t>(at - first);
    fraction = fractionZeros + digits();
    if (fraction == 0) return refused;
  }
  bool exponent = false;
  if (at < end_ && (*at == 'e' || *at == 'E')) {
    ++at;
    if (at < end_ && (*at == '+' || *at == '-')) ++at;
    if (digits() == 0) return refused;
    exponent = true;
  }
  at_ = at;
  if (!exponent && fraction == 0 && integral <= exactDigits) {
    return inputText(start, static_cast<std::size_t>(at - start));
  }
  // A fraction of up to 15 significant digits reads back as itself and as
  // nothing shorter; without trailing zeros, and with the point where
  // JavaScript puts it (at most five zeros after "0."), it is written as it
  // stands.
  const std::size_t significant = zero ? fraction - fractionZeros : integral + fraction;
  if (!exponent && fraction != 0 && at[-1] != '0' && significant <= exactDigits &&
      (!zero || fractionZeros <= 5)) {
    return inputText(start, static_cast<std::size_t>(at - start));
  }
  // Correctly rounded, as the decoder reads it; out of range is for the
  // decoder to judge.
  double value;
  const auto result = std::from_chars(start, at, value);
  if (result.ec != std::errc() || result.ptr != at) return refused;
  const std::size_t written = work_.buffer.size();
  {
    Output out(work_.buffer);
    writeNumber(out, value);
  }
  return bufferText(work_.buffer, written);
}

Text Scanner::literal() {
  for (std::string_view word : {"true", "false", "null"}) {
    if (static_cast<std::size_t>(end_ - at_) >= word.size() &&
        std::memcmp(at_, word.data(), word.size()) == 0) {
      at_ += word.size();
      return inputText(at_ - word.size(), word.size());
    }
  }
  return refused;
}

Text Scanner::value(std::size_t depth) {
  skipSpace();
  if (at_ == end_) return refused;
  switch (*at_) {
    case '{':
      return depth <= scanDepth ? object(depth) : refused;
    case '[':
      return depth <= scanDepth ? array(depth, nullptr) : refused;
    case '"':
      return string();
    case 't':
    case 'f':
    case 'n':
      return literal();
    default:
      return number();
  }
}

template <class ReadMember>
bool Scanner::members(ReadMember readMember) {
  if (!take('{')) return false;
  skipSpace();
  if (at_ < end_ && *at_ == '}') {
    ++at_;
    return true;
  }
  for (;;) {
    const std::string_view memberName = name();
    if (!memberName.data() || !readMember(memberName)) return false;
    skipSpace();
    if (at_ == end_) return false;
    const char c = *at_++;
    if (c == '}') return true;
    if (c != ',') return false;
  }
}

// The length of the number at at when it is a short one that number() would
// write as it stands, followed by a member separator or the object's end: a
// positive integer or decimal fraction whose parts have up to seven digits.
// 0 for any other.
std::size_t Scanner::plainNumber(const char* at) const {
  const std::size_t integral = leadingDigits(at);
  if (integral == 0 || integral == 8 || (at[0] == '0' && integral != 1)) return 0;
  const char* end = at + integral;
  if (end < end_ && *end == '.') {
    const std::size_t fraction = leadingDigits(end + 1);
    if (fraction == 0 || fraction == 8 || end[fraction] == '0') return 0;
    // After "0.", six zeros or more are written with an exponent.
    if (at[0] == '0' && fraction >= 7 && std::memcmp(end + 1, "000000", 6) == 0) return 0;
    end += 1 + fraction;
  }
  if (end >= end_ || (*end != ',' && *end != '}')) return 0;
  return static_cast<std::size_t>(end - at);
}

// The members of a compact object with the names of the one before it at
// this depth, in their order: names compared in place and plain scalars read
// inline. other when the object is not such an object (nothing is kept then),
// refused when a value is not for the scanner.
Scanner::Likeness Scanner::expectedMembers(std::size_t depth, std::size_t& valueBytes) {
  // A nested value may add shapes and move them all: the shape is looked up
  // afresh for each name, never held across the reading of a value. Its names
  // point into the input, so they stay valid.
  const std::size_t count = work_.shapes[depth].names.size();
  const char* at = at_ + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = work_.shapes[depth].names[i];
    const std::size_t size = name.size();
    if (static_cast<std::size_t>(end_ - at) < size + 4 || at[0] != '"' || at[size + 1] != '"' ||
        at[size + 2] != ':' || !sameName({at + 1, size}, name)) {
      return Likeness::other;
    }
    at += size + 3;
    Text text;
    const std::size_t offset = *at == '"' ? firstSpecial(at + 1) : blockSize;
    std::size_t length;
    if (offset != blockSize && at + 1 + offset < end_ && at[1 + offset] == '"') {
      // A text without anything to escape, within one block.
      text = inputText(at, offset + 2);
      at += offset + 2;
    } else if ((length = plainNumber(at)) != 0) {
      text = inputText(at, length);
      at += length;
    } else {
      at_ = at;
      text = *at == '-' || isDigit(*at) ? number() : value(depth + 1);
      if (isRefused(text)) return Likeness::refused;
      at = at_;
    }
    work_.members.push_back({name, text});
    valueBytes += text.size;
    if (at == end_ || *at != (i + 1 == count ? '}' : ',')) return Likeness::other;
    ++at;
  }
  at_ = at;
  return Likeness::same;
}

Text Scanner::object(std::size_t depth) {
  Workspace& work = work_;
  const std::size_t first = work.members.size();
  const std::size_t mark = work.buffer.size();
  if (work.shapes.size() <= depth) work.shapes.resize(depth + 1);
  bool matched = false;
  std::size_t valueBytes = 0;
  if (!work.shapes[depth].names.empty()) {
    const char* const start = at_;
    const Likeness likeness = expectedMembers(depth, valueBytes);
    if (likeness == Likeness::refused) return refused;
    matched = likeness == Likeness::same;
    if (!matched) {
      // Read again the general way.
      at_ = start;
      work.members.resize(first);
      work.buffer.resize(mark);
      valueBytes = 0;
    }
  }
  const bool read = matched || members([&](std::string_view memberName) {
                      const Text memberValue = value(depth + 1);
                      if (isRefused(memberValue)) return false;
                      work.members.push_back({memberName, memberValue});
                      valueBytes += memberValue.size;
                      return true;
                    });
  if (!read) return refused;
  const Member* const members = work.members.data() + first;
  Shape& shape = work.shapes[depth];
  if (!matched) {
    fitShape(shape, work.members.size() - first, [&](std::size_t i) { return members[i].name; });
  }

  // Room for all the members' texts (a repeated name's too) and the copies'
  // blocks; texts written before lie below at, so blocks read past them stay
  // in the buffer.
  const std::size_t at = work.buffer.size();
  work.buffer.reserve(at + 2 + (shape.ends.empty() ? 0 : shape.ends.back()) + valueBytes + 32);
  char* const start = work.buffer.data() + at;
  const std::size_t size = static_cast<std::size_t>(
      writeShaped(start, shape, work.buffer,
                  [&](std::uint32_t i) -> const Text& { return members[i].value; }) -
      start);
  // Texts the members wrote lie below: the object takes their place.
  if (at != mark) std::memmove(work.buffer.data() + mark, work.buffer.data() + at, size);
  work.buffer.resize(mark + size);
  work.members.resize(first);
  return bufferText(work.buffer, mark);
}

Text Scanner::array(std::size_t depth, std::vector<Text>* items) {
  Buffer& buffer = work_.buffer;
  const std::size_t mark = buffer.size();
  ++at_;
  append('[');
  skipSpace();
  if (at_ < end_ && *at_ == ']') {
    ++at_;
    append(']');
    return bufferText(buffer, mark);
  }
  for (;;) {
    // Items are written where the array goes on; a piece of the input is
    // copied there.
    const std::size_t at = buffer.size();
    const Text item = value(depth + 1);
    if (isRefused(item)) return refused;
    if (item.input) {
      buffer.resize(at + item.size);
      copyBytes(buffer.data() + at, item.input, item.size);
    }
    if (items) items->push_back(bufferText(buffer, at));
    skipSpace();
    if (at_ == end_) return refused;
    const char c = *at_++;
    append(c);
    if (c == ']') return bufferText(buffer, mark);
    if (c != ',') return refused;
  }
}

bool Scanner::response(Chunk& chunk) {
  chunk.startResponse();
  return members([&](std::string_view memberName) {
    const bool data = memberName == "data";
    skipSpace();
    if (data) {
      chunk.dataIsArray = at_ < end_ && *at_ == '[';
      chunk.entries.clear();
    }
    const Text text = data && chunk.dataIsArray ? array(2, &chunk.entries) : value(2);
    if (isRefused(text)) return false;
    chunk.addResponseMember({memberName, text}, work_.buffer);
    return true;
  });
}

bool Scanner::chunk(Chunk& chunk) {
  skipSpace();
  chunk.isObject = at_ < end_ && *at_ == '{';
  if (!chunk.isObject) return false;
  const bool read = members([&](std::string_view memberName) {
    skipSpace();
    if (memberName == "response") {
      chunk.responseIsObject = at_ < end_ && *at_ == '{';
      if (chunk.responseIsObject) {
        if (!response(chunk)) return false;
        chunk.members.push_back({memberName, {}});
        return true;
      }
    }
    const Text text = value(1);
    if (isRefused(text)) return false;
    chunk.members.push_back({memberName, text});
    return true;
  });
  skipSpace();
  return read && at_ == end_;
}

}  // namespace

bool scanChunk(std::string_view bytes, std::size_t spare, Workspace& work, Chunk& chunk) {
  if (bytes.size() >= largestInput) return false;
  // Texts are copied as they stand, so they must be valid UTF-8 throughout.
  if (!simdjson::validate_utf8(bytes.data(), bytes.size())) return false;
  if (spare < inputSlack) {
    work.padded.reserve(bytes.size() + inputSlack);
    work.padded.assign(bytes);
    bytes = work.padded;
  }
  work.clear();
  return Scanner(bytes, work).chunk(chunk);
}

}  // namespace jhandler
