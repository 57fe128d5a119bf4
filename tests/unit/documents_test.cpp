/*
 * Pins down the documents built into the program and the routes that serve them. Lengths are
 * checked for all the documents listed, the short replies are also compared byte for byte, and the
 * large ones are probed by structure: line count and opening for the stylesheet, parsed element
 * counts for the catalogues. The route tests then build a request, pass it straight to
 * websv::handler without a socket, and compare the reply with the same constants. A deliberate
 * change to a document therefore means updating its numbers here, while the route table follows by
 * itself.
 */
#include "documents/documents.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "http/message.hpp"
#include "websv/handler.hpp"
#include "websv/sniff.hpp"

namespace {

constexpr std::string_view jsonType = "application/json; charset=utf-8";

// Lengths are in UTF-8 bytes, not characters: languageReply has 85 characters, but the three
// Japanese ones take three bytes each, which makes 91.
TEST(Documents, HaveTheirExactLengths) {
  struct Case {
    const char* name;
    std::string_view body;
    size_t length;
  } cases[] = {
      {"acceptTermsReply", documents::acceptTermsReply, 74},
      {"envReply", documents::envReply, 294},
      {"languageReply", documents::languageReply, 91},
      {"okReply", documents::okReply, 43},
      {"errorCountReply", documents::errorCountReply, 71},
      {"codeNotFoundReply", documents::codeNotFoundReply, 34},
      {"emptyListReply", documents::emptyListReply, 57},
      {"characterCatalogue", documents::characterCatalogue, 3115},
      {"rankingCatalogue", documents::rankingCatalogue, 33170},
      {"stylesheet", documents::stylesheet, 64961},
  };
  for (const Case& c : cases) EXPECT_EQ(c.body.size(), c.length) << c.name;
}

// Compares text, not JSON meaning, so member order and spacing count: languageReply has "response"
// first, unlike the others. The Japanese literals match only if this source is kept and compiled
// as UTF-8.
TEST(Documents, ShortRepliesAreByteExact) {
  struct Case {
    std::string_view body;
    std::string_view expected;
  } cases[] = {
      {documents::acceptTermsReply,
       R"({"responseCode":200,"responseMessage":"OK","response":{"acceptTerm":true}})"},
      {documents::envReply,
       R"({"responseCode":200,"responseMessage":"OK","response":{"timezone":"Asia/Tokyo",)"
       R"("dayOffset":"+0100","messages":{"ja":{}},"playerName":{"maxLength":12,)"
       R"("regex":"^[０-９Ａ-ｚぁ-わをんァ-ワオン！？＠：；・．，’－＃％＄＊／ω∀（）ー]*$",)"
       R"("maxChange":1},"debug":false}})"},
      {documents::languageReply,
       R"({"response":{"lang":"ja_jp","label":"日本語"},"responseCode":200,"responseMessage":"OK"})"},
      {documents::okReply, R"({"responseCode":200,"responseMessage":"OK"})"},
      {documents::errorCountReply,
       R"({"responseCode":200,"responseMessage":"OK","response":{"errorCount":0}})"},
      {documents::codeNotFoundReply, R"({"error_message":"not_found_code"})"},
      {documents::emptyListReply, R"({"responseCode":200,"responseMessage":"OK","response":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.body, c.expected);
}

// The bytes are spelled as escapes because look-alike characters are easily swapped in an editor:
// the first search is for U+30A1, a hyphen, U+30EF, U+30AA and U+30F3.
TEST(Documents, EnvRegexHoldsTheKatakanaAfterTheRangeAndFullWidthPercent) {
  // U+30AA (already inside the range) follows it, not U+30F2; U+FF05 stays as sent.
  EXPECT_NE(documents::envReply.find("\xe3\x82\xa1-\xe3\x83\xaf\xe3\x82\xaa\xe3\x83\xb3"),
            std::string_view::npos);
  EXPECT_NE(documents::envReply.find("\xef\xbc\x85"), std::string_view::npos);
}

TEST(Documents, StylesheetHasItsLinesCharsetAndNoFinalLineFeed) {
  const std::string_view css = documents::stylesheet;
  // The last line has no line feed, so 2768 lines mean 2767 line feeds.
  EXPECT_EQ(std::count(css.begin(), css.end(), '\n') + 1, 2768);
  // CSS honours @charset only as the very first bytes of a sheet, so nothing may be put before it.
  EXPECT_TRUE(css.starts_with("@charset \"UTF-8\";\n"));
  EXPECT_NE(css.back(), '\n');
  EXPECT_EQ(css.find('\r'), std::string_view::npos);
  EXPECT_NE(css.find('%'), std::string_view::npos);
}

// Parses an embedded catalogue and returns its "response" member's element count.
size_t responseSize(std::string_view document, std::string_view member) {
  // Owns the parsed tree; root and response only point into it, so it must outlive them. The
  // function returns a plain number for that reason.
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so the document is copied into a buffer with
  // spare bytes behind it.
  simdjson::padded_string padded(document);
  // A document that does not parse throws here and ends the test, whereas the two checks below
  // record a failure and go on.
  simdjson::dom::element root = parser.parse(padded);
  EXPECT_EQ(root["responseCode"].get_int64().value(), 200);
  EXPECT_EQ(root["responseMessage"].get_string().value(), "OK");
  simdjson::dom::element response = root["response"];
  // An empty member name counts the keys of "response" itself; otherwise the named member must be
  // an array, and a missing one or another type throws.
  if (member.empty()) return response.get_object().value().size();
  return response[member].get_array().value().size();
}

TEST(Documents, CataloguesParseWithTheirCounts) {
  // Here "response" is an object with 11 keys; the ranking catalogue below is counted array by
  // array.
  EXPECT_EQ(responseSize(documents::characterCatalogue, ""), 11u);
  struct Case {
    const char* member;
    size_t count;
  } cases[] = {
      {"newreleaseScore", 35}, {"monthlyScore", 37},      {"difficultyScore", 6},
      {"genreScore", 6},       {"eventTotalScore", 11},   {"stageScore", 126},
      {"stagePlay", 38},       {"characterDearness", 10},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(responseSize(documents::rankingCatalogue, c.member), c.count) << c.member;
  }
}

// Gives each request a query and a body that must not influence the reply, so the route tests also
// show that both are ignored.
http::Reply serve(const std::string& method, const std::string& path) {
  http::Request request{method, path, "ignored=1", "{\"ignored\":true}"};
  http::Reply reply;
  websv::handler(reply, request);
  return reply;
}

// Ten paths with four methods each. HEAD is expected to get the full body from the handler too,
// just like GET.
TEST(DocumentRoutes, AnswerEveryMethodAlike) {
  struct Case {
    const char* path;
    int status;
    // Empty where the handler names no type, as for the 500 reply; the type is then found from the
    // body, which the last test covers.
    std::string_view contentType;
    std::string_view body;
  } cases[] = {
      {"/mypage-web2/api/rankings/info", 200, jsonType, documents::rankingCatalogue},
      {"/mypage-web2/api/serial-code-collation", 500, "", documents::codeNotFoundReply},
      {"/mypage-web2/api/accept-terms", 200, jsonType, documents::acceptTermsReply},
      {"/mypage-web2/api/env", 200, jsonType, documents::envReply},
      {"/mypage-web2/api/language", 200, jsonType, documents::languageReply},
      {"/mypage-web2/api/refresh", 200, jsonType, documents::okReply},
      {"/mypage-web2/api/serial-error-log", 200, jsonType, documents::errorCountReply},
      {"/mypage-web2/api/user-character", 200, jsonType, documents::characterCatalogue},
      {"/mypage-web2/api/user-web-event", 200, jsonType, documents::emptyListReply},
      {"/mypage-web2/css/main.css", 200, "text/css", documents::stylesheet},
  };
  for (const Case& c : cases) {
    for (const char* method : {"GET", "POST", "PUT", "HEAD"}) {
      const http::Reply reply = serve(method, c.path);
      EXPECT_EQ(reply.status, c.status) << method << " " << c.path;
      EXPECT_EQ(reply.contentType, c.contentType) << method << " " << c.path;
      EXPECT_EQ(reply.location, "") << method << " " << c.path;
      // A plain == instead of EXPECT_EQ keeps a mismatch from printing whole documents, up to
      // 64961 bytes.
      EXPECT_TRUE(reply.body == c.body) << method << " " << c.path;
    }
  }
}

TEST(DocumentRoutes, CodeNotFoundIsSniffedAsPlainText) {
  const http::Reply reply = serve("POST", "/mypage-web2/api/serial-code-collation");
  EXPECT_EQ(reply.contentType, "");
  // The body is JSON, but sniffing goes by its bytes and sees only text, so it must not come out
  // as jsonType.
  EXPECT_EQ(websv::sniffContentType(reply.body), "text/plain; charset=utf-8");
}

}  // namespace
