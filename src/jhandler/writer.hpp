// The reply writer: compact JSON with the members of every object in
// ascending byte order of their names.
#pragma once
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace jhandler {

struct Member {
  std::string_view name;
  simdjson::dom::element value;
};

// Appends the members of object to into, sorted by name in byte order; of a
// name given more than once only the last one is kept.
void sortedMembers(simdjson::dom::object object, std::vector<Member>& into);

// A double in the shortest form that reads back as the same value; integral
// values below 1e21 without fraction or exponent, others as JavaScript writes
// them (0.1, 1e-7, 1e+21, 1.5e+300).
void writeNumber(std::string& out, double value);
void writeInteger(std::string& out, std::int64_t value);

// A quoted text: \" \\ \b \f \n \r \t, other control characters and < > & as
// \u00xx, U+2028 and U+2029 escaped, everything else raw UTF-8; each byte that
// starts no valid UTF-8 sequence becomes U+FFFD.
void writeString(std::string& out, std::string_view text);

// The same for a text known to be valid UTF-8, as every text of a decoded
// document is (the decoder checks the whole input): no per-character decoding.
void writeValidString(std::string& out, std::string_view text);

// Any value. scratch is working space shared by the nested objects.
void writeValue(std::string& out, simdjson::dom::element value, std::vector<Member>& scratch);

// value written on its own.
std::string serialise(simdjson::dom::element value);

}  // namespace jhandler
