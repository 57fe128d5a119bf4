/*
 * Checks the console's text helpers and its bounded queue by calling them directly and comparing
 * returned values, so no real console takes part. Byte strings go through the escaping and the
 * UTF-16 conversion, the latter with a carry that links consecutive calls. The Backlog tests queue
 * pieces under a limit of 10 bytes, let some be refused, then take everything and look at the
 * order, the counters and the note about losses. The last test shortens a list of pieces in place,
 * as redraws of one line make earlier ones needless.
 */
#include "base/console.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/consolequeue.hpp"

namespace {

using console::Piece;
using console::Stream;

// Flattens pieces to strings such as "err:678\n", so that one comparison covers the order, the
// stream and the text, and a failure prints readably.
std::vector<std::string> texts(const std::vector<Piece>& pieces) {
  std::vector<std::string> result;
  for (const Piece& piece : pieces) {
    // The parentheses are needed: + binds tighter than ?:, so without them an "out" piece would
    // lose its text.
    result.push_back((piece.stream == Stream::out ? "out:" : "err:") + piece.text);
  }
  return result;
}

// Escaping works on whole sequences: U+009B (C2 9B) is a control and becomes %C2%9B, while U+00A0
// (C2 A0) stays. In an invalid sequence each byte is escaped alone and the text after it is kept,
// so E3 82 followed by "a" gives %E3%82a.
TEST(Printable, EscapesControlsAndEveryByteOutsideValidUtf8) {
  struct Case {
    // Some literals below are split after a hex escape because \x takes all the hex digits that
    // follow: "\x9b" joined to "2J" would be read as \x9b2.
    std::string text, shown;
  } cases[] = {
      {"/plain/path?a=1", "/plain/path?a=1"},
      {"\x1b]0;x\x07\r\n\x7f", "%1B]0;x%07%0D%0A%7F"},
      // Valid UTF-8 stays, C1 controls are escaped whole.
      {"\xe3\x82\xb5\xc2\xa0\xf0\x9f\x98\x80", "\xe3\x82\xb5\xc2\xa0\xf0\x9f\x98\x80"},
      {"a\xc2\x9b"
       "b\xc2\x80",
       "a%C2%9Bb%C2%80"},
      // Lone continuation bytes, bytes that start nothing.
      {"\x9b"
       "2J",
       "%9B2J"},
      {"\x80\xbf\xfe\xff\xf5\x80", "%80%BF%FE%FF%F5%80"},
      // Overlong forms.
      {"\xc0\xaf\xc1\xbf", "%C0%AF%C1%BF"},
      {"\xe0\x80\xaf", "%E0%80%AF"},
      {"\xf0\x8f\xbf\xbf", "%F0%8F%BF%BF"},
      // Surrogates, and beyond U+10FFFF.
      {"\xed\xa0\x80\xed\xbf\xbf", "%ED%A0%80%ED%BF%BF"},
      {"\xf4\x90\x80\x80", "%F4%90%80%80"},
      // The largest valid ones stay.
      {"\xed\x9f\xbf\xf4\x8f\xbf\xbf", "\xed\x9f\xbf\xf4\x8f\xbf\xbf"},
      // Truncated sequences, at the end and before another character.
      {"x\xe3\x82", "x%E3%82"},
      {"\xe3\x82"
       "a\xf0\x9f\x98/",
       "%E3%82a%F0%9F%98/"},
      {"\xc2", "%C2"},
  };
  for (const Case& c : cases) EXPECT_EQ(console::printable(c.text), c.shown) << c.shown;
}

// Characters above U+FFFF become surrogate pairs: U+1F600 less 0x10000 is 0xF600, whose upper ten
// bits 0x3D give 0xD83D and lower ten bits 0x200 give 0xDE00.
TEST(Utf16FromUtf8, ConvertsWholeCharactersAndCarriesCutOnes) {
  struct Case {
    std::vector<std::string> parts;  // the texts of consecutive calls
    std::u16string utf16;            // all calls together
    std::string carried;             // left for a next call
  } cases[] = {
      {{"abc\n"}, u"abc\n", ""},
      {{"\xe3\x82\xb5\xe3\x83\xbc\xe3\x83\x90\xe3\x83\xbc"}, u"\u30b5\u30fc\u30d0\u30fc", ""},
      {{"\xf0\x9f\x98\x80"}, {0xD83D, 0xDE00}, ""},
      {{"\xf4\x8f\xbf\xbf"}, {0xDBFF, 0xDFFF}, ""},
      // Sequences cut between calls, at every place.
      {{"a\xe3", "\x82\xb5z"}, u"a\u30b5z", ""},
      {{"\xe3\x82", "\xb5"}, u"\u30b5", ""},
      {{"\xf0", "\x9f", "\x98", "\x80!"}, {0xD83D, 0xDE00, u'!'}, ""},
      {{"x\xf0\x9f\x98"}, u"x", "\xf0\x9f\x98"},
      // Invalid bytes, each one replaced.
      {{"\xff"
        "a\x80"},
       u"\ufffda\ufffd",
       ""},
      {{"\xc0\xaf"}, u"\ufffd\ufffd", ""},
      {{"\xed\xa0\x80"}, u"\ufffd\ufffd\ufffd", ""},
      // A cut start that the next call does not complete.
      {{"\xe3\x82", "A"}, u"\ufffd\ufffdA", ""},
  };
  for (const Case& c : cases) {
    // Starts empty for each case but lives across its parts, since the bytes of a cut character
    // reach the next call only through it. With "\xe3\x82" and then "A", the two held bytes turn
    // out invalid and come out as two U+FFFD before the A.
    std::string carry;
    std::u16string utf16;
    for (const std::string& part : c.parts) utf16 += console::utf16FromUtf8(part, carry);
    EXPECT_EQ(utf16, c.utf16) << c.parts.front();
    EXPECT_EQ(carry, c.carried) << c.parts.front();
  }
}

// With a limit of 10, the first two lines take 5 + 4 = 9 bytes; "xy\n" would make 12 and "z\n" 11,
// so both are refused and only counted.
TEST(Backlog, DropsLinesThatDoNotFitAndSaysHowManyBeforeTheNextOne) {
  const std::string note2 = "console: 2 lines dropped while the console was not taking output\n";
  const std::string note1 = "console: 1 line dropped while the console was not taking output\n";
  console::Backlog backlog;
  EXPECT_TRUE(console::queueOrDrop(backlog, {Stream::out, "1234\n"}, 10));
  EXPECT_TRUE(console::queueOrDrop(backlog, {Stream::err, "678\n"}, 10));
  EXPECT_FALSE(console::queueOrDrop(backlog, {Stream::out, "xy\n"}, 10));
  EXPECT_FALSE(console::queueOrDrop(backlog, {Stream::out, "z\n"}, 10));
  EXPECT_EQ(backlog.bytes, 9u);
  EXPECT_EQ(backlog.dropped, 2u);
  // The next line that fits comes after the note about those before it.
  EXPECT_TRUE(console::queueOrDrop(backlog, {Stream::out, "\n"}, 10));
  // The note is not held to the limit: 9 bytes, 1 for the line feed, and the note on top.
  // Otherwise a nearly full backlog could never report its losses.
  EXPECT_EQ(backlog.bytes, 10u + note2.size());
  // Queueing the note resets the count, so the next note covers only later drops.
  EXPECT_EQ(backlog.dropped, 0u);
  EXPECT_EQ(texts(console::takeAll(backlog)),
            (std::vector<std::string>{"out:1234\n", "err:678\n", "err:" + note2, "out:\n"}));
  EXPECT_EQ(backlog.bytes, 0u);
  // Room again once the writer has taken them.
  EXPECT_TRUE(console::queueOrDrop(backlog, {Stream::out, "next\n"}, 10));
  // 5 + 9 = 14 bytes is too much, while "ok\n" after it makes 8 and fits.
  EXPECT_FALSE(console::queueOrDrop(backlog, {Stream::out, "too long\n"}, 10));
  EXPECT_TRUE(console::queueOrDrop(backlog, {Stream::out, "ok\n"}, 10));
  EXPECT_EQ(texts(console::takeAll(backlog)),
            (std::vector<std::string>{"out:next\n", "err:" + note1, "out:ok\n"}));
  // Taking does not reset this counter, and notes count too: four pieces in the first batch and
  // three in the second.
  EXPECT_EQ(backlog.queued, 7u);
}

// When no later line fits, taking has to add the note itself, or the drops would go unreported.
TEST(Backlog, TakingAfterDropsEndsWithTheNote) {
  console::Backlog backlog;
  // Exactly 10 bytes, so the backlog is full and even two more bytes are refused.
  ASSERT_TRUE(console::queueOrDrop(backlog, {Stream::out, "123456789\n"}, 10));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(console::queueOrDrop(backlog, {Stream::out, "x\n"}, 10));
  EXPECT_EQ(backlog.queued, 1u);
  EXPECT_EQ(texts(console::takeAll(backlog)),
            (std::vector<std::string>{
                "out:123456789\n",
                "err:console: 3 lines dropped while the console was not taking output\n"}));
  // The note made by taking is counted as queued, and the next take finds nothing, so it is not
  // repeated.
  EXPECT_EQ(backlog.queued, 2u);
  EXPECT_TRUE(console::takeAll(backlog).empty());
}

// A piece longer than the whole limit must pass when nothing is waiting, or it could never be
// written.
TEST(Backlog, RoomIsCountedInBytesAndAnEmptyBacklogTakesAnything) {
  console::Backlog backlog;
  EXPECT_TRUE(console::fits(backlog, 100, 10));
  console::queue(backlog, {Stream::out, std::string(100, 'x')});
  // 100 bytes already exceed the limit, so even an empty text has to wait.
  EXPECT_FALSE(console::fits(backlog, 0, 10));
  console::takeAll(backlog);
  console::queue(backlog, {Stream::out, "12345"});
  // The limit itself is allowed: 5 + 5 = 10 fits, 5 + 6 = 11 does not.
  EXPECT_TRUE(console::fits(backlog, 5, 10));
  EXPECT_FALSE(console::fits(backlog, 6, 10));
}

// A redraw starts with a carriage return and has no line feed. It may go only if the piece right
// after it is a redraw at least as long, which covers it fully: "\r[== ] 50%" and "\r[===] 99%"
// both have 10 bytes, so the first goes.
TEST(CoalesceRedraws, KeepsOnlyWhatTheScreenWouldEndWith) {
  struct Case {
    std::vector<Piece> pieces;
    std::vector<std::string> kept;
  } cases[] = {
      {{{Stream::out, "\r[=  ] 1%"}, {Stream::out, "\r[== ] 50%"}, {Stream::out, "\r[===] 99%"}},
       {"out:\r[===] 99%"}},
      // A shorter redraw leaves the end of the longer one on screen.
      {{{Stream::out, "\r[===] 100%"}, {Stream::out, "\r[] 1%"}},
       {"out:\r[===] 100%", "out:\r[] 1%"}},
      // Lines, other streams and other texts between redraws keep them.
      {{{Stream::out, "\r[=] 1%"}, {Stream::out, "\n"}, {Stream::out, "\r[=] 2%"}},
       {"out:\r[=] 1%", "out:\n", "out:\r[=] 2%"}},
      {{{Stream::out, "\r[=] 1%"}, {Stream::err, "e\n"}, {Stream::out, "\r[=] 2%"}},
       {"out:\r[=] 1%", "err:e\n", "out:\r[=] 2%"}},
      {{{Stream::out, "\r[=] 1%\n"}, {Stream::out, "\r[=] 2%"}},
       {"out:\r[=] 1%\n", "out:\r[=] 2%"}},
      {{{Stream::err, "\r[=] 1%"}, {Stream::err, "\r[=] 2%"}}, {"err:\r[=] 1%", "err:\r[=] 2%"}},
  };
  for (Case& c : cases) {
    // Edits the vector in place, hence the non-const loop variable. Only redraws on the named
    // stream are merged, which is why the two err redraws in the last case stay.
    console::coalesceRedraws(c.pieces, Stream::out);
    EXPECT_EQ(texts(c.pieces), c.kept);
  }
}

}  // namespace
