/*
 * Tables for the URL helpers: cleaning a path, decoding and escaping percent sequences, and
 * reading one value from a query string. Malformed escapes give nullopt from percentDecode,
 * whereas queryValue skips the pair and looks further.
 */
#include "http/urlpath.hpp"

#include <gtest/gtest.h>

namespace {

// Backslashes do not separate segments. A final slash survives cleaning, so /a/./ becomes /a/ but
// /a/. becomes /a.
TEST(CleanPath, MatchesTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/", "/"},
      {"", "/"},
      {"/mypage-web2/", "/mypage-web2/"},
      {"//mypage-web2", "/mypage-web2"},
      {"/mypage-web2//api", "/mypage-web2/api"},
      {"/mypage-web2/./login", "/mypage-web2/login"},
      {"/a/b/../c", "/a/c"},
      {"/../a", "/a"},
      {"/a/..", "/"},
      {"/a/../", "/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a\\..\\b", "/a\\..\\b"},
      {"/a/...", "/a/..."},
      {"//", "/"},
      {"/a//", "/a/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/a/b", "/a/b"},
      {"a/b", "/a/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(http::cleanPath(c.in), c.out) << c.in;
    // A path is clean exactly when cleaning leaves it unchanged. The string_view makes this
    // compare characters, not pointers.
    EXPECT_EQ(http::isCleanPath(c.in), std::string_view(c.in) == c.out) << c.in;
  }
}

// A plus sign stays a plus here; in queryValue it becomes a space.
TEST(PercentDecode, ResolvesEscapesAndRejectsMalformedOnes) {
  EXPECT_EQ(http::percentDecode("/a%2Fb%5c%2e%41+"), "/a/b\\.A+");
  EXPECT_EQ(http::percentDecode("%e6%97%a5"), "\xe6\x97\xa5");
  EXPECT_EQ(http::percentDecode("%"), std::nullopt);
  EXPECT_EQ(http::percentDecode("%4"), std::nullopt);
  EXPECT_EQ(http::percentDecode("%zz"), std::nullopt);
}

TEST(EscapePath, KeepsPathCharactersAndEscapesTheRest) {
  EXPECT_EQ(http::escapePath("/a b/%/日"), "/a%20b/%25/%E6%97%A5");
  EXPECT_EQ(http::escapePath("/x-y_z~/@:+,;=!$&'()*"), "/x-y_z~/@:+,;=!$&'()*");
}

// A semicolon spoils its pair instead of splitting it: category=a;b&category=c gives c.
TEST(QueryValue, TakesFirstValueOfFormEncodedKey) {
  struct Case {
    const char* query;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"category=abc", "category", "abc"},
      {"category=a&category=b", "category", "a"},
      {"page=2&max=50", "max", "50"},
      {"", "category", std::nullopt},
      {"category", "category", ""},
      {"category=a+b%21", "category", "a b!"},
      {"category=a%2Fb", "category", "a/b"},
      {"category=a;b&category=c", "category", "c"},
      {"category=%zz&category=d", "category", "d"},
      {"Category=x", "category", std::nullopt},
      {"&&category=e", "category", "e"},
  };
  for (const Case& c : cases) EXPECT_EQ(http::queryValue(c.query, c.key), c.value) << c.query;
}

}  // namespace
