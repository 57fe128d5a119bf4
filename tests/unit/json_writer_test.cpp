#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "jhandler/reader.hpp"
#include "jhandler/writer.hpp"

namespace {

using namespace jhandler;

std::string number(double value) {
  std::string text;
  {
    Output out(text);
    writeNumber(out, value);
  }
  return text;
}

std::string text(std::string_view value) {
  std::string out;
  writeString(out, value);
  return out;
}

TEST(WriteNumber, ShortestRoundTripInTheIntegralOrJavaScriptForm) {
  struct Case {
    double value;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {237, "237"},
      {-42, "-42"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {0x1p53 + 2, "9007199254740994"},
      {12345678901234567890.0, "12345678901234567000"},
      {1e20, "100000000000000000000"},
      {999999999999999900000.0, "999999999999999900000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {123.456, "123.456"},
  };
  for (const Case& c : cases) EXPECT_EQ(number(c.value), c.out) << c.out;
}

TEST(WriteNumber, EveryFormReadsBackAsTheSameDouble) {
  for (double value : {0.1, 1.0 / 3, 1e-7, 2.5e-300, 1e21, 123456.789e10, 9.87654321e-5}) {
    const std::string out = number(value);
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), value) << out;
  }
}

TEST(WriteString, EscapesAsTheClientExpects) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"\"quoted\" back\\slash", R"("\"quoted\" back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},
      {"<a href>&amp;", R"("\u003ca href\u003e\u0026amp;")"},
      {"\u2027\u2028\u2029\u202a", "\"\u2027\\u2028\\u2029\u202a\""},
      {"日本 é 😀", "\"日本 é 😀\""},
      {"a\xff"
       "b",
       "\"a\uFFFDb\""},
      {"\xe6\x97", "\"\uFFFD\uFFFD\""},
      {"\xed\xa0\x80", "\"\uFFFD\uFFFD\uFFFD\""},
      {"\xc0\xaf", "\"\uFFFD\uFFFD\""},
      {"\xf4\x90\x80\x80", "\"\uFFFD\uFFFD\uFFFD\uFFFD\""},
      {"\x80z", "\"\uFFFDz\""},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.in), c.out) << c.out;
}

// The word-at-a-time scan of valid texts must find every byte to escape
// wherever it falls in a word and in the shorter tail.
TEST(WriteValidString, EscapesAsWriteStringAtEveryPosition) {
  const std::string_view pieces[] = {
      "\"",     "\\",     "<", ">",    "&",      "\x01",
      "\x1f",   "\n",     " ", "\x7f", "\u2028", "\u2029",
      "\u2027", "\u20ac", "é", "日",   "😀",      std::string_view("\0\\", 2)};
  for (std::string_view piece : pieces) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after = 0; after <= 9; ++after) {
        const std::string in = std::string(before, 'a') + std::string(piece) +
                               std::string(after, 'b') + std::string(piece);
        std::string valid;
        {
          Output out(valid);
          writeValidString(out, in);
        }
        EXPECT_EQ(valid, text(in)) << before << ' ' << after;
      }
    }
  }
}

// Documents decoded and written again: what the reply carries of a file.
TEST(Serialise, RewritesDecodedDocuments) {
  struct Case {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {R"( { "b" : [ 1 , 2.0 , true , false , null ] , "a" : { "z" : "" , "y" : {} } } )",
       R"({"a":{"y":{},"z":""},"b":[1,2,true,false,null]})"},
      {R"({"b":1,"a":2,"B":3,"ab":4,"":5})", R"({"":5,"B":3,"a":2,"ab":4,"b":1})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"k":{"x":1,"x":{"y":2,"y":3}}})", R"({"k":{"x":{"y":3}}})"},
      {R"("\u0041\u00e9\u65e5\ud83d\ude00\/")", "\"Aé日😀/\""},
      {R"("\u003c\u2028")", R"("\u003c\u2028")"},
      {R"([237.0,1E2,-0,-0.0,1e-400])", "[237,100,-0,-0,0]"},
      {"[9007199254740993]", "[9007199254740992]"},
      {"[12345678901234567890]", "[12345678901234567000]"},
      {"[-123456789012345678901234567890]", "[-1.2345678901234568e+29]"},
      {"[18446744073709551616]", "[18446744073709552000]"},
      {"\"a\xff\x80"
       "b\"",
       "\"a\uFFFD\uFFFDb\""},
      {R"(["\ud800","\udc00x","\ud800\u0041"])", "[\"\uFFFD\",\"\uFFFDx\",\"\uFFFDA\"]"},
      {R"(["-0","-0 is text",-0.5])", R"(["-0","-0 is text",-0.5])"},
  };
  for (const Case& c : cases) {
    simdjson::dom::parser parser;
    auto document = parseJson(parser, c.in);
    ASSERT_TRUE(document) << c.in;
    EXPECT_EQ(serialise(*document), c.out) << c.in;
  }
}

TEST(ParseJson, RefusesWhatIsNotOneJsonValue) {
  const std::string_view cases[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",
      R"({"a":[1,2)",
      "{} {}",
      "{}x",
      "[1e400]",
      "[-1e400]",
      "[123456789012345678901234567890e400]",
      "[01]",
      "[1.]",
      "[\"\x01\"]",
      "[\"\\x\"]",
      "[\"\\ud800\\u12\"]",
      "\xff[]",
      "{\"a\" 1}",
  };
  for (std::string_view c : cases) {
    simdjson::dom::parser parser;
    EXPECT_FALSE(parseJson(parser, c)) << c;
  }
}

}  // namespace
