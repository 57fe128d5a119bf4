/*
 * Guards the fixed text of two HTML pages and the content type that sniffing gives them and a
 * plain-text reply. The documents are compile-time views read here as they stand; nothing is
 * rendered or fetched. Size and framing are checked first, then the order of the shell's parts,
 * its integrity hashes and the redirect page's wording. A deliberate edit to a page therefore
 * usually needs a matching edit here.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "documents/documents.hpp"
#include "websv/sniff.hpp"

namespace {
using documents::pageShell;
using documents::redirectPage;

// The lengths are exact, so adding even one character to a page means changing its number. Both
// pages end at the closing html tag with no newline after it.
TEST(PageDocuments, HaveTheirExactShape) {
  struct Case {
    const char* name;
    std::string_view doc;
    std::size_t length;
  } cases[] = {{"pageShell", pageShell, 1860}, {"redirectPage", redirectPage, 160}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.doc.size(), c.length) << c.name;
    EXPECT_TRUE(c.doc.starts_with("<!DOCTYPE html>\n")) << c.name;
    EXPECT_TRUE(c.doc.ends_with("</body>\n</html>")) << c.name;
    EXPECT_EQ(c.doc.find('%'), std::string_view::npos) << c.name;
    // A source saved with CRLF line ends would put carriage returns into the pages and fail here.
    EXPECT_EQ(c.doc.find('\r'), std::string_view::npos) << c.name;
  }
}

// Rows that set no Content-Type rely on sniffing to label these bodies.
TEST(PageDocuments, SniffAsTheirKinds) {
  EXPECT_EQ(websv::sniffContentType(pageShell), "text/html; charset=utf-8");
  EXPECT_EQ(websv::sniffContentType(redirectPage), "text/html; charset=utf-8");
  EXPECT_EQ(websv::sniffContentType(documents::codeNotFoundReply), "text/plain; charset=utf-8");
}

// Order matters to the browser: Bootstrap 4's script needs jQuery and Popper loaded before it, and
// the bundle's script runs as soon as it is parsed, so the wrapper element has to stand ahead of
// it.
TEST(PageDocuments, ShellLoadsTheLibrariesInOrder) {
  const std::string_view inOrder[] = {
      "<html>\n",
      "<title>Lumetra My Page</title>",
      "<!-- Required meta tags -->",
      "<meta charset=\"utf-8\">",
      "content=\"IE=edge\"",
      "content=\"width=device-width, initial-scale=1.0, user-scalable=no\"",
      "href=\"https://fonts.googleapis.com\">",
      "href=\"https://fonts.gstatic.com\" crossorigin>",
      "family=Noto+Sans+JP:wght@300;500;700&display=swap",
      "npm/@fortawesome/fontawesome-free@6.1.1/css/all.css\" integrity=\"sha384-",
      "<!-- Bootstrap -->",
      "npm/bootstrap@4.5.0/dist/css/bootstrap.min.css\" integrity=\"sha384-",
      "href=\"/mypage-web2/css/main.css\" type=\"text/css\"",
      "npm/jquery@3.5.1/dist/jquery.min.js\"></script>",
      "npm/popper.js@1.16.0/dist/umd/popper.min.js\" integrity=\"sha384-",
      "npm/bootstrap@4.5.0/dist/js/bootstrap.min.js\" integrity=\"sha384-",
      "npm/axios@0.21.1/dist/axios.min.js\"></script>",
      "npm/chart.js@3.6.0/dist/chart.min.js\"></script>",
      "</head>",
      "<body>",
      "<div id=\"wrapper\"></div>",
      "<script src=\"/mypage-web2/js/react/bundle.js\"></script>",
      "</body>",
  };
  std::size_t from = 0;
  for (std::string_view part : inOrder) {
    // Searching from the end of the previous match makes a part that occurs only earlier count as
    // missing. A 7-character part found at 16 moves the next search to 23.
    const std::size_t at = pageShell.find(part, from);
    // This has to stop the test: adding a length to npos would wrap round to a small offset and
    // let later parts match from near the start.
    ASSERT_NE(at, std::string_view::npos) << "missing or out of order: " << part;
    from = at + part.size();
  }
}

// A browser refuses a file whose hash differs from its integrity value, so moving a library to
// another version means replacing its hash in the page and here.
TEST(PageDocuments, ShellPinsEveryIntegrityValue) {
  const std::string_view values[] = {
      "sha384-8MuJL8Pm75smIw2IQ/ndnD1bU2d6byctZmsLNXTOzwY/3Eo6BLQpbd2vuohaDIGj\" "
      "crossorigin=\"anonymous\"",
      "sha384-9aIt2nRpC12Uk9gS9baDl411NQApFmC26EwAOH8WgZl5MYYxFfc+NcPb1dKGj7Sk\" "
      "crossorigin=\"anonymous\"",
      "sha384-Q6E9RHvbIyZFJoft+2mJbHaEWldlvI9IOYy5n3zV9zzTtmI3UksdQRVvoxMfooAo\" "
      "crossorigin=\"anonymous\"",
      "sha384-OgVRvuATP1z7JjHLkuOU7Xw704+h835Lr+6QL9UvYjZE3Ipu6Tp75j7Bh/kR0JKI\" "
      "crossorigin=\"anonymous\"",
  };
  std::size_t count = 0;
  for (std::size_t at = pageShell.find("integrity="); at != std::string_view::npos;
       at = pageShell.find("integrity=", at + 1))
    ++count;
  // The count catches an integrity attribute added without a row here, which the searches below
  // would not notice.
  EXPECT_EQ(count, std::size(values));
  for (std::string_view v : values) EXPECT_NE(pageShell.find(v), std::string_view::npos) << v;
}

TEST(PageDocuments, RedirectPageNamesItsTarget) {
  EXPECT_NE(redirectPage.find("<html lang=\"en\">"), std::string_view::npos);
  EXPECT_NE(redirectPage.find("<title>Redirecting</title>"), std::string_view::npos);
  EXPECT_NE(redirectPage.find("\n<pre>Redirecting to /mypage-web2/</pre>\n"),
            std::string_view::npos);
}

}  // namespace
