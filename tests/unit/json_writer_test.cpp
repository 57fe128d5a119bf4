#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>

#include "jhandler/chunk.hpp"
#include "jhandler/writer.hpp"

namespace {

using namespace jhandler;

template <class Write>
std::string written(Write write) {
  Buffer buffer;
  {
    Output out(buffer);
    write(out);
  }
  return std::string(buffer.data(), buffer.size());
}

std::string number(double value) {
  return written([&](Output& out) { writeNumber(out, value); });
}

std::string text(std::string_view value) {
  return written([&](Output& out) { writeValidString(out, value); });
}

// The escaping rules one character at a time, for valid UTF-8.
std::string escapedOneByOne(std::string_view in) {
  std::string out = "\"";
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    char escape[8];
    if (in.substr(i, 3) == "\u2028" || in.substr(i, 3) == "\u2029") {
      out += in[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      out += '\\';
      out += "btnfr"[std::string_view("\b\t\n\f\r").find(static_cast<char>(c))];
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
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
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.in), c.out) << c.out;
}

// The word-at-a-time scan of valid texts must find every byte to escape
// wherever it falls in a word and in the shorter tail.
TEST(WriteValidString, FindsEveryByteToEscapeAtEveryPosition) {
  const std::string_view pieces[] = {
      "\"",     "\\",     "<", ">",    "&",      "\x01",
      "\x1f",   "\n",     " ", "\x7f", "\u2028", "\u2029",
      "\u2027", "\u20ac", "é", "日",   "😀",      std::string_view("\0\\", 2)};
  for (std::string_view piece : pieces) {
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after = 0; after <= 9; ++after) {
        const std::string in = std::string(before, 'a') + std::string(piece) +
                               std::string(after, 'b') + std::string(piece);
        EXPECT_EQ(text(in), escapedOneByOne(in)) << before << ' ' << after;
      }
    }
  }
}

// A chunk document around value, with the total 0 that makes its reply the
// whole document.
std::string documentAround(std::string_view value) {
  return R"({"response":{"total":0},"v":)" + std::string(value) + "}";
}

// What a reader makes of bytes with the given working memory: the reply, or
// nullopt where it leaves them (the scanner) or refuses them (the decoder).
std::optional<std::string> scannedWith(std::string_view bytes, Workspace& work) {
  std::string padded(bytes);
  padded.reserve(padded.size() + 64);
  Chunk chunk;
  if (!scanChunk(padded, padded.capacity() - padded.size(), work, chunk)) return std::nullopt;
  return writeReply(chunk, work, nullptr);
}
std::optional<std::string> decodedWith(std::string_view bytes, Workspace& work) {
  Chunk chunk;
  if (!decodeChunk(bytes, 0, work, chunk)) return std::nullopt;
  return writeReply(chunk, work, nullptr);
}

// Each reading is done twice: with fresh working memory, whose lists grow
// while they are read (and move), and with the thread's, used by every
// reading before it. Both must give the same.
template <class Read>
std::optional<std::string> readBothWays(std::string_view bytes, Read read) {
  const auto fresh = std::make_unique<Workspace>();
  auto result = read(bytes, *fresh);
  EXPECT_EQ(read(bytes, threadWorkspace()), result) << "fresh and used working memory differ";
  return result;
}
std::optional<std::string> scanned(std::string_view bytes) {
  return readBothWays(bytes, scannedWith);
}
std::optional<std::string> decoded(std::string_view bytes) {
  return readBothWays(bytes, decodedWith);
}

// A nested object met for the first time adds a level of shapes while the
// object around it is read against the shape of the one before it: an entry
// without an icon, then one with.
TEST(ReadChunk, NestedObjectFirstMetInARepeatedShape) {
  const std::string_view chunk =
      R"({"response":{"data":[{"a":1,"b":null,"c":3},{"a":2,"b":{"x":1},"c":4}],"from":1,"total":2}})";
  Workspace fresh;
  EXPECT_EQ(scannedWith(chunk, fresh), std::string(chunk));
  // Deeper levels first met in a later entry, several at once.
  const std::string_view deeper =
      R"({"response":{"data":[{"a":1,"b":0},{"a":2,"b":{"x":{"y":{"z":[{"w":1}]}}}},)"
      R"({"a":3,"b":{"x":{"y":{"z":[{"w":2}]}}}}],"from":1,"total":3}})";
  Workspace another;
  EXPECT_EQ(scannedWith(deeper, another), std::string(deeper));
}

// Values as files give them and as replies carry them; the scanner takes the
// plain ones, the decoder all of them, and both write them alike.
TEST(ReadChunk, RewritesValuesAsRepliesCarryThem) {
  struct Case {
    std::string_view in;
    std::string_view out;
    bool plain;
  } cases[] = {
      {R"( { "b" : [ 1 , 2.0 , true , false , null ] , "a" : { "z" : "" , "y" : {} } } )",
       R"({"a":{"y":{},"z":""},"b":[1,2,true,false,null]})", true},
      {R"({"b":1,"a":2,"B":3,"ab":4,"":5})", R"({"":5,"B":3,"a":2,"ab":4,"b":1})", true},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", true},
      {R"({"k":{"x":1,"x":{"y":2,"y":3}}})", R"({"k":{"x":{"y":3}}})", true},
      {R"({"<":"<>&","\u2028x":"a\u2028b\u2029"})",
       R"({"\u003c":"\u003c\u003e\u0026","\u2028x":"a\u2028b\u2029"})", false},
      {"{\"<\":\"<>&\",\"\u2028x\":\"a\u2028b\u2029\u2027\"}",
       "{\"\\u003c\":\"\\u003c\\u003e\\u0026\",\"\\u2028x\":\"a\\u2028b\\u2029\u2027\"}", true},
      {R"("\u0041\u00e9\u65e5\ud83d\ude00\/")", "\"Aé日😀/\"", false},
      {R"("\u003c\u2028")", R"("\u003c\u2028")", false},
      {R"("\"\\\b\f\n\r\t\u0001")", R"("\"\\\b\f\n\r\t\u0001")", false},
      // Escapes a reply writes as they stand are copied; \/ and \u are not,
      // nor any escape in a name.
      {R"(["\"\\\b\f\n\r\t","a\"<b\\",["x\ty"]])", R"(["\"\\\b\f\n\r\t","a\"\u003cb\\",["x\ty"]])",
       true},
      {R"(["a\/b"])", R"(["a/b"])", false},
      {R"({"k\"":1})", R"({"k\"":1})", false},
      {R"([237.0,1E2,-0,-0.0,0.1,-2.5e-3,1e21,123456789012345])",
       "[237,100,-0,-0,0.1,-0.0025,1e+21,123456789012345]", true},
      {"[0.000001,-0.0000012,0.0000001,1.50,10.25,0.10,123456789.012345,1234567890.1234567]",
       "[0.000001,-0.0000012,1e-7,1.5,10.25,0.1,123456789.012345,1234567890.1234567]", true},
      // Below the smallest double: left to the decoder, which reads 0.
      {"[1e-400]", "[0]", false},
      {"[9007199254740993]", "[9007199254740992]", true},
      {"[12345678901234567890]", "[12345678901234567000]", true},
      {"[-123456789012345678901234567890]", "[-1.2345678901234568e+29]", true},
      {"[18446744073709551616]", "[18446744073709552000]", true},
      {"\"a\xff\x80"
       "b\"",
       "\"a\uFFFD\uFFFDb\"", false},
      {"[\"\xe6\x97\",\"\xed\xa0\x80\",\"\xc0\xaf\",\"\xf4\x90\x80\x80\",\"\x80z\"]",
       "[\"\uFFFD\uFFFD\",\"\uFFFD\uFFFD\uFFFD\",\"\uFFFD\uFFFD\",\"\uFFFD\uFFFD\uFFFD\uFFFD\","
       "\"\uFFFDz\"]",
       false},
      {R"(["\ud800","\udc00x","\ud800\u0041"])", "[\"\uFFFD\",\"\uFFFDx\",\"\uFFFDA\"]", false},
      {R"(["-0","-0 is text",-0.5])", R"(["-0","-0 is text",-0.5])", true},
      // Long fractions and long mantissas with exponents, alone and beside
      // each thing that makes the decoder repair the text first.
      {"[-0.0004147055624334615,0.00012345678901234567,1.2345678901234567890123e-5]",
       "[-0.0004147055624334615,0.00012345678901234567,0.000012345678901234568]", true},
      {"[-0.0004147055624334615,897567093149342251030086]",
       "[-0.0004147055624334615,8.975670931493423e+23]", true},
      {"[123456789012345678901234.5e-3,-9.87654321098765432109E+30,-0]",
       "[123456789012345680000,-9.876543210987654e+30,-0]", true},
      {"[1e-0,1E-0,2.5e-00,-0]", "[1,1,2.5,-0]", true},
      {"[0.00012345678901234567,1.2345678901234567890123e-5,\"\xff\"]",
       "[0.00012345678901234567,0.000012345678901234568,\"\uFFFD\"]", false},
      {R"([-0.0004147055624334615,1e-0,"\udc00"])", "[-0.0004147055624334615,1,\"\uFFFD\"]", false},
  };
  // Objects with the names of the one before them take the scanner's
  // shortcuts, whatever their values, white space or order.
  const std::string repeated =
      R"([{"a":1,"b":"x"},{"a":22,"b":"y<"},{"a":-3,"b":"z"},{"a":1234567,"b":""},)"
      R"({"a":12345678,"b":"w"},{"a":0,"b":"v"},{"a":5.5,"b":"u"},{"a":7 ,"b":"t"},)"
      R"({"b":"s","a":8},{"a":9,"b":"r","c":null},{"a":10},{"a":11,"b":"12345678901234567890123456789012345"},)"
      R"({"a":0.5},{"a":0.000001},{"a":0.0000001},{"a":1.50},{"a":1234567.7654321},{"a":12345678.5}])";
  const std::string repeatedOut =
      R"([{"a":1,"b":"x"},{"a":22,"b":"y\u003c"},{"a":-3,"b":"z"},{"a":1234567,"b":""},)"
      R"({"a":12345678,"b":"w"},{"a":0,"b":"v"},{"a":5.5,"b":"u"},{"a":7,"b":"t"},)"
      R"({"a":8,"b":"s"},{"a":9,"b":"r","c":null},{"a":10},{"a":11,"b":"12345678901234567890123456789012345"},)"
      R"({"a":0.5},{"a":0.000001},{"a":1e-7},{"a":1.5},{"a":1234567.7654321},{"a":12345678.5}])";
  // Nesting too deep for the scanner, not for the decoder.
  const std::string deep = std::string(80, '[') + std::string(80, ']');
  std::vector<Case> all(std::begin(cases), std::end(cases));
  all.push_back({deep, deep, false});
  all.push_back({repeated, repeatedOut, true});
  for (const Case& c : all) {
    const std::string in = documentAround(c.in);
    const std::string out = R"({"response":{"total":0},"v":)" + std::string(c.out) + "}";
    EXPECT_EQ(decoded(in), out) << c.in;
    if (c.plain) {
      EXPECT_EQ(scanned(in), out) << c.in;
    } else {
      EXPECT_EQ(scanned(in), std::nullopt) << c.in;
    }
  }
}

TEST(ReadChunk, RefusesWhatIsNotOneJsonValue) {
  const std::string_view documents[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",
      "{} {}",
      "{}x",
      "{}[]",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({"a":1 "b":2})",
      R"({"a":[1,2)",
      R"({"a":[1,2})",
      "{\"a\":\"b}",
  };
  const std::string_view values[] = {
      "1e400",
      "-1e400",
      "123456789012345678901234567890e400",
      "01",
      "-01",
      "1.",
      ".5",
      "-",
      "+1",
      "1e",
      "1e+",
      "0x1",
      "tru",
      "truex",
      "nul",
      "[1,]",
      "[,1]",
      "\"\x01\"",
      "\"\\x\"",
      "\"\\ud800\\u12\"",
      "\"a\"x",
      "12x",
      "[1 2]",
      "NaN",
      "Infinity",
  };
  std::vector<std::string> cases(std::begin(documents), std::end(documents));
  for (std::string_view value : values) cases.push_back(documentAround(value));
  for (std::string_view value : {"12x", "01", "1}", "1 2", "\"a\" \"b\"", "1.", "0.5.5", "00.5"}) {
    cases.push_back(documentAround(R"([{"a":1},{"a":)" + std::string(value) + "}]"));
  }
  std::string invalid = "\xff";
  invalid += documentAround("1");
  cases.push_back(invalid);
  cases.push_back(std::string(1025, '[') + std::string(1025, ']'));
  for (const std::string& c : cases) {
    EXPECT_EQ(decoded(c), std::nullopt) << c;
    EXPECT_EQ(scanned(c), std::nullopt) << c;
  }
}

// Random documents and damaged copies of them: whatever the scanner takes,
// the decoder takes too and writes byte for byte the same.
TEST(ReadChunk, ScannerAgreesWithTheDecoder) {
  std::mt19937 random(20261215);
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::string_view atoms[] = {"0",
                                    "-0",
                                    "7",
                                    "-12",
                                    "1.5",
                                    "2e3",
                                    "-0.0",
                                    "1E-7",
                                    "123456789012345",
                                    "1234567890123456789012",
                                    "true",
                                    "false",
                                    "null",
                                    "\"\"",
                                    "\"a<b\"",
                                    "\"x&y>z\"",
                                    "\"日本\"",
                                    "\"\u2028\"",
                                    "\"\u2027\"",
                                    "\"\\n\"",
                                    "\"é\"",
                                    "[]",
                                    "{}"};
  const std::string_view names[] = {"a", "b", "rank", "score", "name", "", "<", "日", "ab", "a"};
  std::function<std::string(int)> value = [&](int depth) -> std::string {
    const std::size_t kind = depth > 3 ? 0 : pick(4);
    if (kind <= 1) return std::string(atoms[pick(std::size(atoms))]);
    std::string out = kind == 2 ? "[" : "{";
    const std::size_t count = pick(5);
    for (std::size_t i = 0; i < count; ++i) {
      if (i != 0) out += pick(8) == 0 ? " , " : ",";
      if (kind == 3) {
        out += '"';
        out += names[pick(std::size(names))];
        out += "\":";
      }
      out += value(depth + 1);
    }
    return out + (kind == 2 ? "]" : "}");
  };
  const std::string_view damage[] = {"", " ", ",", "\"", "\\", "]", "}", "\x80", "0", "e", "-"};
  int agreed = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string document = documentAround(value(0));
    if (round % 2 == 1) {
      const std::size_t at = pick(document.size());
      document.replace(at, pick(3), damage[pick(std::size(damage))]);
    }
    const auto fast = scanned(document);
    if (!fast) continue;
    ++agreed;
    EXPECT_EQ(fast, decoded(document)) << document;
  }
  // Most documents are plain enough for the scanner.
  EXPECT_GT(agreed, 1500);
}

}  // namespace
