/*
 * Pins down how text from a request path becomes keys: readInteger turns text into a number,
 * monthKey splits a key into year and month, keyFrom cuts off a prefix and unsafeKey judges a file
 * name. Bad numbers quietly become 0, while a missing slash or a short path throws http::Aborted.
 */
#include "api/routekey.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "http/message.hpp"

namespace {

constexpr std::int64_t maxValue = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minValue = std::numeric_limits<std::int64_t>::min();

// Clamping needs a well-formed number: 99999999999999999999999 gives maxValue, but the same digits
// followed by x give 0.
TEST(ReadInteger, SignAndDigitsElseZero) {
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"007", 7},
      {"-0", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {" 1", 0},
      {"1 ", 0},
      {"1.0", 0},
      {"1e3", 0},
      {"0x10", 0},
      {"++1", 0},
      {"9223372036854775807", maxValue},
      {"9223372036854775808", maxValue},
      {"99999999999999999999999", maxValue},
      {"-9223372036854775808", minValue},
      {"-9223372036854775809", minValue},
      {"-99999999999999999999999", minValue},
      {"99999999999999999999999x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(api::readInteger(c.text), c.value) << c.text;
}

// An empty segment counts as a segment: 2024//11 gives month 0, not 11.
TEST(MonthKey, TakesTheFirstTwoSegments) {
  struct Case {
    const char* key;
    std::int64_t year, month;
  } cases[] = {
      {"2024/11", 2024, 11}, {"2024/09", 2024, 9},  {"2024/11/7", 2024, 11}, {"abc/def", 0, 0},
      {"/", 0, 0},           {"2024//11", 2024, 0}, {"/11", 0, 11},          {"-1/+3", -1, 3},
  };
  for (const Case& c : cases) {
    const api::MonthKey key = api::monthKey(c.key);
    EXPECT_EQ(key.year, c.year) << c.key;
    EXPECT_EQ(key.month, c.month) << c.key;
  }
}

TEST(MonthKey, WithoutSlashIsRefusedAs400) {
  for (const char* key : {"", "2024", "2024-11"}) {
    try {
      api::monthKey(key);
      // Reached when monthKey returns instead of throwing.
      ADD_FAILURE() << key;
    } catch (const http::Aborted& aborted) {
      EXPECT_EQ(aborted.status, 400) << key;
    }
  }
}

TEST(KeyFrom, SkipsBytesOrRefusesAShortPath) {
  EXPECT_EQ(api::keyFrom("abcdef", 4), "ef");
  EXPECT_EQ(api::keyFrom("abcd", 4), "");
  EXPECT_THROW(api::keyFrom("abc", 4), http::Aborted);
}

// Two dots in a row are flagged even inside a name, as in x..y; single dots pass.
TEST(UnsafeKey, FlagsKeysThatCouldLeaveTheirDirectory) {
  for (const char* key : {"a/b", "..", "..\\x", "a\\b", "x..y"}) EXPECT_TRUE(api::unsafeKey(key));
  for (const char* key : {"", "G000", "M001_0", ".x", "a.b"}) EXPECT_FALSE(api::unsafeKey(key));
}

}  // namespace
