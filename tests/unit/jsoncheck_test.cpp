/*
 * Pins down which login bodies pass a JSON check: one whole JSON text whose top value is an object
 * or null. Each of the two tests runs a table of bodies through the same call, one table expecting
 * acceptance and the other refusal. No state passes between rows, so a new case needs only a row
 * in the right table.
 */
#include "api/jsoncheck.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Numbers count by shape, not size: 1E+400 passes though no double holds it. Repeated keys pass
// too. The 100000 nested arrays pass, so a checker recursing once per level would risk running out
// of stack.
TEST(LoginBodyCheck, ObjectsAndNullPass) {
  const std::string cases[] = {
      "{}",
      "null",
      " \t\r\n{}\n ",
      " null ",
      R"({"a":1,"b":[true,false,null,{"c":"d"}],"e":{}})",
      R"({"a":1,"a":2})",
      R"({"n":123456789012345678901234567890,"m":-0.5e-400,"o":1E+400,"p":0})",
      R"({"s":"\" \\ \/ \b \f \n \r \t \u00e9 \uD83D\uDE00"})",
      "{\"jp\":\"\xE3\x83\xAD\xE3\x82\xB0\xE3\x82\xA4\xE3\x83\xB3\",\"emoji\":"
      "\"\xF0\x9F\x8E\xB5\"}",
      R"({"deep":[[[[[[[[[[{}]]]]]]]]]]})",
      R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
      // Texts with invalid UTF-8, which reads as U+FFFD.
      "{\"name\":\"\xFF\"}",
      "{\"\xFF\":1}",
      "{\"a\":\"\xC0\xAF\"}",          // overlong
      "{\"a\":\"\xED\xA0\x80\"}",      // encoded surrogate
      "{\"a\":\"\xF4\x90\x80\x80\"}",  // beyond U+10FFFF
      "{\"a\":\"\xE3\x83\"}",          // cut short before the closing quote
      "{\"a\":\"\x80x\xBF\"}",         // stray continuation bytes
      "{\"a\":[\"\xFE\",\"\\u00e9\xE9\"]}",
  };
  for (const std::string& text : cases) {
    // The cut keeps a failure on the 200000-bracket row readable.
    EXPECT_TRUE(api::isObjectOrNull(text)) << text.substr(0, 80);
  }
}

// The row with a NUL needs its s suffix: as a plain literal it would end at the NUL and become {},
// which passes.
TEST(LoginBodyCheck, EverythingElseFails) {
  const std::string cases[] = {
      "",
      " ",
      "[]",
      R"("text")",
      "1",
      "true",
      "false",
      "nul",
      "nulls",
      "{",
      R"({"a":1)",
      R"({"a":})",
      R"({"a" 1})",
      R"({a:1})",
      R"({"a":1,})",
      R"({,"a":1})",
      R"({"a":[1,]})",
      R"({"a":[1 2]})",
      R"({"a":1]})",
      "{} {}",
      "{}x",
      "null null",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":1e})",
      R"({"a":+1})",
      R"({"a":-})",
      R"({"a":NaN})",
      R"({"a":tru})",
      R"({"a":"\x"})",
      R"({"a":"\u12G4"})",
      R"({"a":"\u12"})",
      R"({"a":"open})",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"\\",
      "\xEF\xBB\xBF{}",  // byte-order mark
      // Bytes beyond ASCII outside texts.
      "\xFF{}",
      "{}\xFF",
      "{\"a\":\xFF}",
      "{\xFF:1}",
      "{\"a\":1\xC2\xA0}",
      "{\"a\":\"\\\xFF\"}",  // escaping no ASCII letter
      "{\"a\":\"\xFF",       // a text never closed
      "{}\0"s,
      "\v{}",
      R"({"a":)" + std::string(100000, '[') + "}",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(api::isObjectOrNull(text)) << text.substr(0, 80);
  }
}

}  // namespace
