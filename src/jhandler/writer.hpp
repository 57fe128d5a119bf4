// The reply writer: compact JSON with the members of every object in
// ascending byte order of their names.
#pragma once
#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace jhandler {

struct Member {
  std::string_view name;
  simdjson::dom::element value;
};

// Appends to a text through a cursor into room made beforehand: each write
// is then a plain copy, without the bookkeeping of a std::string append.
class Output {
 public:
  // Writes after the present content of text; expected is how many bytes are
  // likely to come.
  explicit Output(std::string& text, std::size_t expected = 0);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Leaves text holding exactly what was written.
  ~Output();

  // Makes room for at least count more bytes.
  void reserve(std::size_t count) {
    if (static_cast<std::size_t>(end_ - cursor_) < count) grow(count);
  }
  // Writes into room already made.
  void put(char c) { *cursor_++ = c; }
  void put(const char* bytes, std::size_t count) {
    std::memcpy(cursor_, bytes, count);
    cursor_ += count;
  }
  void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
  // Where the next byte goes, for writers that fill the room themselves.
  char* cursor() const { return cursor_; }
  void moveTo(char* cursor) { cursor_ = cursor; }

 private:
  void grow(std::size_t count);

  std::string& text_;
  char* cursor_;
  char* end_;
};

// Appends the members of object to into, sorted by name in byte order; of a
// name given more than once only the last one is kept.
void sortedMembers(simdjson::dom::object object, std::vector<Member>& into);

// A double in the shortest form that reads back as the same value; integral
// values below 1e21 without fraction or exponent, others as JavaScript writes
// them (0.1, 1e-7, 1e+21, 1.5e+300).
void writeNumber(Output& out, double value);
void writeInteger(Output& out, std::int64_t value);

// A quoted text: \" \\ \b \f \n \r \t, other control characters and < > & as
// \u00xx, U+2028 and U+2029 escaped, everything else raw UTF-8; each byte that
// starts no valid UTF-8 sequence becomes U+FFFD.
void writeString(std::string& out, std::string_view text);

// The same for a text known to be valid UTF-8, as every text of a decoded
// document is (the decoder checks the whole input): no per-character decoding.
void writeValidString(Output& out, std::string_view text);

// How the members of an object were last written at one depth of nesting.
// Objects of the same names in the same order (every entry of a ranking)
// reuse it and skip sorting and escaping their names.
struct Shape {
  std::vector<std::string_view> names;  // as the object gives them
  std::vector<std::uint32_t> order;     // indices of the members written, in order
  std::string written;                  // their names quoted, with separators and colons
  std::vector<std::uint32_t> ends;      // where each name's part of written ends
};

// Working space of one writing, shared by the nested values. Its shapes point
// into the document's texts, so it must not outlive the document.
struct Scratch {
  std::vector<Member> members;
  std::vector<Shape> shapes;
  std::size_t depth = 0;
};

// Any value.
void writeValue(Output& out, simdjson::dom::element value, Scratch& scratch);

// value written on its own.
std::string serialise(simdjson::dom::element value);

}  // namespace jhandler
