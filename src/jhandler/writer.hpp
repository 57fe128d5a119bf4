// The reply writer: compact JSON with the members of every object in
// ascending byte order of their names.
#pragma once
#include <simdjson.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace jhandler {

// Bytes that grow without being zero-filled first, kept from one reply to
// the next so that writing one allocates nothing.
class Buffer {
 public:
  char* data() const { return bytes_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void clear() { size_ = 0; }
  // Shrinks to size bytes, or grows to them leaving the new ones unset.
  void resize(std::size_t size) {
    reserve(size);
    size_ = size;
  }
  void reserve(std::size_t capacity);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Appends to a buffer through a cursor into room made beforehand: each write
// is then a plain copy, without per-write bookkeeping.
class Output {
 public:
  explicit Output(Buffer& buffer)
      : buffer_(buffer),
        cursor_(buffer.data() + buffer.size()),
        end_(buffer.data() + buffer.capacity()) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Leaves the buffer holding exactly what was written.
  ~Output() { buffer_.resize(written()); }

  // Makes room for at least count more bytes.
  void reserve(std::size_t count) {
    if (static_cast<std::size_t>(end_ - cursor_) < count) grow(count);
  }
  // Writes into room already made.
  void put(char c) { *cursor_++ = c; }
  void put(const char* bytes, std::size_t count);
  void put(std::string_view bytes) { put(bytes.data(), bytes.size()); }
  // Where the next byte goes, for writers that fill the room themselves.
  char* cursor() const { return cursor_; }
  void moveTo(char* cursor) { cursor_ = cursor; }
  // The size the buffer has with what was written so far.
  std::size_t written() const { return static_cast<std::size_t>(cursor_ - buffer_.data()); }

 private:
  void grow(std::size_t count);

  Buffer& buffer_;
  char* cursor_;
  char* end_;
};

// Copies count bytes, for sizeof(Word) <= count <= 2 * sizeof(Word): a word
// from each end, the two overlapping in the middle.
template <class Word>
void copyEnds(char* to, const char* from, std::size_t count) {
  Word head, tail;
  std::memcpy(&head, from, sizeof head);
  std::memcpy(&tail, from + count - sizeof tail, sizeof tail);
  std::memcpy(to, &head, sizeof head);
  std::memcpy(to + count - sizeof tail, &tail, sizeof tail);
}

// Copies count bytes. Most copies are a few bytes long, where the call into
// the library's memcpy costs more than the copy.
inline void copyBytes(char* to, const char* from, std::size_t count) {
  if (count > 16) {
    std::memcpy(to, from, count);
  } else if (count >= 8) {
    copyEnds<std::uint64_t>(to, from, count);
  } else if (count >= 4) {
    copyEnds<std::uint32_t>(to, from, count);
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

inline void Output::put(const char* bytes, std::size_t count) {
  copyBytes(cursor_, bytes, count);
  cursor_ += count;
}

// A double in the shortest form that reads back as the same value; integral
// values below 1e21 without fraction or exponent, others as JavaScript writes
// them (0.1, 1e-7, 1e+21, 1.5e+300).
void writeNumber(Output& out, double value);
void writeInteger(Output& out, std::int64_t value);

// A quoted text, known to be valid UTF-8: \" \\ \b \f \n \r \t, other control
// characters and < > & as \u00xx, U+2028 and U+2029 escaped, everything else
// as it is.
void writeValidString(Output& out, std::string_view text);

// A piece of reply text: bytes of the input used as they stand, or bytes
// written into a buffer (held by offset, as the buffer moves when it grows).
// Sixteen bytes, so that functions return it in registers.
struct Text {
  const char* input = nullptr;  // null when the text is in the buffer
  std::uint32_t at = 0;
  std::uint32_t size = 0;

  const char* data(const Buffer& buffer) const { return input ? input : buffer.data() + at; }
};

// Texts count in 32 bits: inputs stay below this size, so what is written of
// them (at most six bytes for a byte) stays below 4 GiB.
inline constexpr std::size_t largestInput = std::size_t{256} << 20;

// The text of the input piece [from, from + size).
inline Text inputText(const char* from, std::size_t size) {
  return {from, 0, static_cast<std::uint32_t>(size)};
}
// The text of the buffer's bytes from at to its end.
inline Text bufferText(const Buffer& buffer, std::size_t at) {
  return {nullptr, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(buffer.size() - at)};
}

// A member of an object as read: its name and its value's reply text.
struct Member {
  std::string_view name;
  Text value;
};

// How the members of an object are written: objects of the same names in the
// same order (every entry of a ranking) reuse it and skip sorting and escaping
// their names.
struct Shape {
  std::vector<std::string_view> names;  // as the object gives them
  std::vector<std::uint32_t> order;     // indices of the members written, in order
  Buffer written;                       // their names quoted, with separators and colons,
                                        // then room that copies may read past its end
  std::vector<std::uint32_t> ends;      // where each name's part of written ends
};

// Whether two names are the same, for names that are mostly a few bytes long.
bool sameName(std::string_view a, std::string_view b);

// How many bytes a shape's written names have after their end.
inline constexpr std::size_t shapeSlack = 32;

// Makes shape that of the names in shape.names: of a name given more than
// once only the last one is written.
void learnShape(Shape& shape);

// Makes shape that of the count members whose names nameAt(i) gives, unless
// it is already.
template <class NameAt>
void fitShape(Shape& shape, std::size_t count, NameAt nameAt) {
  if (shape.names.size() == count) {
    std::size_t i = 0;
    while (i < count && sameName(shape.names[i], nameAt(i))) ++i;
    if (i == count) return;
  }
  shape.names.clear();
  for (std::size_t i = 0; i < count; ++i) shape.names.push_back(nameAt(i));
  learnShape(shape);
}

// Forgets what shape learnt: its names point into a text that may be gone.
void forgetShape(Shape& shape);

// Working space of one writing from a decoded document, shared by the nested
// values. Its shapes point into the document's texts, so it must not outlive
// the document.
struct Scratch {
  std::vector<std::pair<std::string_view, simdjson::dom::element>> members;
  std::vector<Shape> shapes;
  std::size_t depth = 0;
};

// Any decoded value.
void writeValue(Output& out, simdjson::dom::element value, Scratch& scratch);

}  // namespace jhandler
