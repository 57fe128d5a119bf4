#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <iterator>

#include "process.hpp"

namespace {

using namespace testsupport;

// Ranking pages are expected as plain text although their body is JSON; only the player's own
// files are expected as application/json. The route table compares these strings exactly, charset
// included.
constexpr std::string_view publicType = "text/plain; charset=utf-8";
constexpr std::string_view personalType = "application/json";
// Expected for a ranking whose chunk file is absent. perPage is 100 whatever max the request gave,
// and from and to are null, not 0.
constexpr std::string_view emptyReply =
    R"({"response":{"currentPage":1,"data":[],"from":null,"lastPage":1,"perPage":100,)"
    R"("to":null,"total":0},"responseCode":200,"responseMessage":"OK"})";

// A three-entry ranking in one chunk file, members out of byte order.
std::string chunk(const std::string& label) {
  // "k" stands before "a" and "responseCode" before "response", while page() expects the members
  // sorted. A server that copied the file's bytes through would therefore fail every comparison.
  return R"({"responseCode":200,"responseMessage":"OK","response":{"total":3,"perPage":100,)"
         R"("from":1,"to":3,"lastPage":1,"currentPage":1,"data":[{"k":")" +
         label + R"(1","a":0},{"k":")" + label + R"(2","a":0},{"k":")" + label + R"(3","a":0}]}})";
}

// The reply for a page of chunk(label).
std::string page(const std::string& label, int page, int max) {
  std::string data;
  // Entries count from 1. Page 2 with max 2 gives from 3 and to min(4, 3) = 3, so one entry and no
  // comma. Page 3 with max 2 would give from 5 and to 3, which is no page at all: the route table
  // expects 400 there and never calls this helper for it.
  const int from = (page - 1) * max + 1;
  const int to = std::min(page * max, 3);
  for (int i = from; i <= to; ++i) {
    if (i != from) data += ',';
    data += R"({"a":0,"k":")" + label + std::to_string(i) + R"("})";
  }
  // currentPage is 1 for every page, the value that stands in the chunk file, whereas perPage
  // becomes the request's max. lastPage rounds up: 3 entries at 2 a page give (3 + 2 - 1) / 2 = 2.
  // max must not be 0.
  return R"({"response":{"currentPage":1,"data":[)" + data + R"(],"from":)" + std::to_string(from) +
         R"(,"lastPage":)" + std::to_string((3 + max - 1) / max) + R"(,"perPage":)" +
         std::to_string(max) + R"(,"to":)" + std::to_string(to) +
         R"(,"total":3},"responseCode":200,"responseMessage":"OK"})";
}

// The content carries the file's own name, so a reply shows which file was read and not merely
// that some file was.
std::string playerFile(const std::string& name) {
  return R"({"mine":")" + name + R"("})";
}

// Paths are relative to the database directory, and a name is the ranking, its key and the chunk
// number. Months have no leading zero, so a request for 2024/09 has to be turned into 2024_9 to
// find its file. Each label is a different letter, which makes a page from the wrong ranking
// visible. The BAD file is cut off in mid-object: it opens but does not parse, and the route table
// expects 500 for it.
const std::vector<std::pair<std::string, std::string>> databaseFiles = {
    {"newrelease-score/newrelease-score_2024_11_1.json", chunk("n")},
    {"monthly-score/monthly-score_2024_9_1.json", chunk("m")},
    {"difficulty-score/difficulty-score_HARD_1.json", chunk("d")},
    {"genre-score/genre-score_G000_1.json", chunk("g")},
    {"genre-score/genre-score_BAD_1.json", "{\"response\":"},
    {"event-total-score/event-total-score_E01_1.json", chunk("e")},
    {"character-dearness/character-dearness_CHR_01_1.json", chunk("c")},
    {"stage-score/stage-score_M001_0_1.json", chunk("s")},
    // A page of three records.
    {"genre-score/genre-score_LONG_1.json", chunk(std::string(15000, 'L'))},
    // What a key cut short at a NUL byte would name.
    {"genre-score/genre-score_CUT", chunk("x")},
    // The first entry has no nested object where the second has one.
    {"genre-score/genre-score_NEST_1.json",
     R"({"response":{"data":[{"a":1,"b":null,"c":3},{"a":2,"b":{"x":1},"c":4}],"from":1,)"
     R"("total":2}})"},
};

// One readable file for each kind of ranking. The requests for 2024/11 under monthly-score and for
// NONE under genre-score rely on those names being absent here.
const char* const playerFiles[] = {
    "newrelease-score_2024_11.json", "monthly-score_2024_9.json",  "difficulty-score_HARD.json",
    "genre-score_G000.json",         "event-total-score_E01.json", "character-dearness_CHR_01.json",
    "stage-score_M001_0.json",
};

class Rankings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program.start(
        {.args = {"player.zip"}, .prepare = [](const fs::path& dir) {
           std::vector<ZipEntry> entries;
           for (const char* name : playerFiles) {
             entries.push_back({name, playerFile(name)});
           }
           // Player files that are there but cannot be read.
           for (const char* name : {"monthly-score_2024_10.json/", "genre-score_DIR.json/"}) {
             // The closing slash and the flag make these directories in the archive, under names
             // where the routes look for files. The two kinds differ in what is expected: an
             // unreadable monthly score gives 500, an unreadable genre score 404 just like an
             // absent one.
             entries.push_back({.name = name, .directory = true});
           }
           makeZip(dir / "player.zip", entries);
           const fs::path db = dir / "cache/jsondb/db_ja";
           for (const auto& [path, bytes] : databaseFiles) {
             // Several files share a folder; create_directories accepts one that exists already.
             fs::create_directories((db / path).parent_path());
             writeFile(db / path, bytes);
           }
           // A chunk file that is there but cannot be read.
           fs::create_directories(db / "genre-score/genre-score_DIR_1.json");
         }});
  }
  static void TearDownTestSuite() { program.stop(); }
  void SetUp() override { program.check(); }
  static SuiteProgram program;
};
SuiteProgram Rankings::program;

TEST_F(Rankings, EveryRouteAnswersAnyMethodAlike) {
  // Read from the program's own assets, so the expectation follows the asset when its text
  // changes.
  const std::string noScore = readFile(fs::path(LUMETRA_ASSETS) / "replies/no-score.json");
  const std::string api = "/mypage-web2/api/";
  // Rows that are easy to misread: of two page parameters the first counts; "%2B1" and "002" are
  // taken as 1 and 2; a segment after the month is ignored; and XXXXXM001_0 finds the same file as
  // M001/M001_0, the five characters before the key having no effect. An absent chunk file gives
  // the empty reply even without page and max, but once the file is there their absence is a 400.
  // Rows with status 400, 404 or 500 expect neither body nor content type.
  struct Case {
    std::string target;
    long status;
    std::string body;
    std::string_view type;
  } cases[] = {
      {api + "rankings/monthly-score/2024/09?page=1&max=2", 200, page("m", 1, 2), publicType},
      {api + "rankings/monthly-score/2024/9?max=2&page=2&page=1", 200, page("m", 2, 2), publicType},
      {api + "rankings/newrelease-score/2024/11/7?page=1&max=3", 200, page("n", 1, 3), publicType},
      {api + "rankings/difficulty-score/HARD?page=3&max=1", 200, page("d", 3, 1), publicType},
      {api + "rankings/genre-score/G000?page=%2B1&max=002", 200, page("g", 1, 2), publicType},
      {api + "rankings/event-total-score/E01?page=1&max=2", 200, page("e", 1, 2), publicType},
      {api + "rankings/character-dearness/CHR_01?page=1&max=2", 200, page("c", 1, 2), publicType},
      {api + "rankings/stage-score/M001/M001_0?page=1&max=2", 200, page("s", 1, 2), publicType},
      {api + "rankings/stage-score/XXXXXM001_0?page=1&max=2", 200, page("s", 1, 2), publicType},
      {api + "rankings/monthly-score/abc/def", 200, std::string(emptyReply), publicType},
      {api + "rankings/genre-score/..%5Cx?page=1&max=2", 200, std::string(emptyReply), publicType},
      {api + "rankings/genre-score/G0%2F00?page=1&max=2", 200, std::string(emptyReply), publicType},
      {api + "rankings/genre-score/NONE?page=1&max=2", 200, std::string(emptyReply), publicType},
      {api + "rankings/genre-score/CUT%00?page=1&max=2", 200, std::string(emptyReply), publicType},
      {api + "rankings/genre-score/G000", 400, "", ""},
      {api + "rankings/genre-score/G000?page=1&max=x", 400, "", ""},
      {api + "rankings/genre-score/G000?page=3&max=2", 400, "", ""},
      {api + "rankings/genre-score/BAD?page=1&max=2", 500, "", ""},
      {api + "rankings/genre-score/DIR?page=1&max=2", 500, "", ""},
      {api + "rankings/newrelease-score/2024", 400, "", ""},
      {api + "rankings/newrelease-score/", 400, "", ""},
      {api + "rankings/stage-score/M01", 400, "", ""},
      {api + "user-rankings/newrelease-score/2024/11", 200,
       playerFile("newrelease-score_2024_11.json"), personalType},
      {api + "user-rankings/monthly-score/2024/09/1", 200, playerFile("monthly-score_2024_9.json"),
       personalType},
      {api + "user-rankings/monthly-score/2024/11", 200, noScore, personalType},
      {api + "user-rankings/newrelease-score/x/y", 200, noScore, personalType},
      {api + "user-rankings/difficulty-score/HARD", 200, playerFile("difficulty-score_HARD.json"),
       personalType},
      {api + "user-rankings/genre-score/G000", 200, playerFile("genre-score_G000.json"),
       personalType},
      {api + "user-rankings/event-total-score/E01", 200, playerFile("event-total-score_E01.json"),
       personalType},
      {api + "user-rankings/character-dearness/CHR_01", 200,
       playerFile("character-dearness_CHR_01.json"), personalType},
      {api + "user-rankings/stage-score/M001/M001_0", 200, playerFile("stage-score_M001_0.json"),
       personalType},
      {api + "user-rankings/monthly-score/2024/10", 500, "", ""},
      {api + "user-rankings/genre-score/NONE", 404, "", ""},
      {api + "user-rankings/genre-score/DIR", 404, "", ""},
      {api + "user-rankings/genre-score/..%5Cx", 404, "", ""},
      {api + "user-rankings/monthly-score/2024", 400, "", ""},
      {api + "user-rankings/stage-score/M01", 400, "", ""},
  };
  for (const Case& c : cases) {
    // The body goes along with GET and DELETE too; neither the method nor the body may change the
    // answer.
    for (std::string method : {"GET", "POST", "PUT", "DELETE"}) {
      SCOPED_TRACE(method + " " + c.target);
      Response r = request(program->port(), c.target, {.method = method, .body = "{}"});
      // Without a reply the comparisons below would only add noise, so the test ends here.
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.header("content-type"), c.type);
    }
  }
}

TEST_F(Rankings, AbsentFilesAreNamedOnTheConsole) {
  const std::string api = "/mypage-web2/api/";
  // The lines pin how a request becomes a file name. Words in place of year and month count as 0,
  // hence 0_0. Page 10 with max 50 starts at entry 451, and with 100 entries to a chunk that is
  // chunk (451 - 1) / 100 + 1 = 5. A decoded backslash appears in the line as it is. The keys
  // ending in y and z and the month 2023/1 are asked for nowhere else in this suite, so their
  // lines cannot be left over from another test.
  struct Case {
    std::string target;
    std::string line;
  } cases[] = {
      {api + "rankings/monthly-score/abc/def",
       "cache/jsondb/db_ja/monthly-score/monthly-score_0_0_1.json"},
      {api + "rankings/genre-score/NONE?page=10&max=50",
       "cache/jsondb/db_ja/genre-score/genre-score_NONE_5.json"},
      {api + "rankings/genre-score/..%5Cy?page=1&max=2",
       "cache/jsondb/db_ja/genre-score/genre-score_..\\y_1.json"},
      {api + "user-rankings/monthly-score/2023/1", "userdata/monthly-score_2023_1.json"},
      {api + "user-rankings/genre-score/..%5Cz", "userdata/genre-score_..\\z.json"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(request(program->port(), c.target).ok) << c.target;
    EXPECT_TRUE(program->waitForOutput("file open error=" + c.line + "\n")) << c.target;
  }
}

// A file that is there but cannot be read is neither an empty ranking nor
// "no score": its console line, then 500 and the file and the cause in the
// error log.
TEST_F(Rankings, FilesThatCannotBeReadAreRefused) {
  const std::string api = "/mypage-web2/api/";
  struct Case {
    std::string target;
    std::string path;
  } cases[] = {
      {api + "rankings/genre-score/DIR?page=1&max=2",
       "cache/jsondb/db_ja/genre-score/genre-score_DIR_1.json"},
      {api + "user-rankings/monthly-score/2024/10", "userdata/monthly-score_2024_10.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(request(program->port(), c.target).status, 500);
    EXPECT_TRUE(program->waitForOutput("file open error=" + c.path + "\n"));
    // The error log's line is written apart from the console's, and may follow it.
    EXPECT_TRUE(program->waitForErrors("cannot read " + c.path + ": Is a directory\n"))
        << program->errors();
  }
}

TEST_F(Rankings, ConnectionStaysUsableAfterAnAbortedRequest) {
  Client client(program->port());
  const std::string good = "/mypage-web2/api/rankings/genre-score/G000?page=1&max=2";
  // Opens the connection that the loop then has to keep using.
  ASSERT_EQ(client.request(good).status, 200);
  for (std::string aborted : {"/mypage-web2/api/rankings/genre-score/BAD?page=1&max=2",
                              "/mypage-web2/api/rankings/newrelease-score/2024"}) {
    SCOPED_TRACE(aborted);
    // Only the refusal matters here; the route table holds the exact codes, 500 for the broken
    // file and 400 for the missing month.
    EXPECT_NE(client.request(aborted).status, 200);
    // Zero here says that the refused request went over the existing connection. The same check
    // after the next good request says that the server left it open, since a closed one would have
    // forced the client to connect again.
    EXPECT_EQ(client.connectionsOpened(), 0);
    Response r = client.request(good);
    EXPECT_EQ(r.body, page("g", 1, 2));
    EXPECT_EQ(client.connectionsOpened(), 0);
  }
  EXPECT_TRUE(program->waitForErrors("genre-score_BAD_1.json"));
  EXPECT_TRUE(program->running());
}

// The plaintext sizes of the records that bring the next size bytes of a
// connection, which are appended to bytes: a read returns one record's.
std::vector<std::size_t> recordSizes(TlsPeer& peer, std::size_t size, std::string& bytes) {
  std::vector<std::size_t> sizes;
  // Larger than the 16384 bytes of plaintext a TLS record can hold, so the buffer never splits a
  // record and each read gives a true record size.
  std::string record(64 * 1024, '\0');
  while (size > 0) {
    std::size_t n = 0;
    // Asking for no more than is still due keeps the start of a following reply out of this one.
    // On a failed read the sizes so far are returned, and the caller's comparison then shows what
    // is missing.
    if (SSL_read_ex(peer.ssl.get(), record.data(), std::min(size, record.size()), &n) != 1) break;
    sizes.push_back(n);
    bytes.append(record, 0, n);
    size -= n;
  }
  return sizes;
}

// A reply fills whole records, its head in the first with the start of its
// body, whether it is sent from a kept reply (asked twice on one connection)
// or written out (HTTP/1.0).
TEST_F(Rankings, ARepliesRecordsAreFull) {
  const std::string label(15000, 'L');
  const std::string body = page(label, 1, 100);
  const std::string target = "/mypage-web2/api/rankings/genre-score/LONG?page=1&max=100";
  TlsPeer peer(program->port());
  ASSERT_TRUE(peer.ok());
  // All three go over one connection. The HTTP/1.0 request has to stay last, as such a connection
  // is by default closed after its reply.
  struct Case {
    std::string request, head;
  } cases[] = {
      {"GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK\r\n"},
      {"GET " + target + " HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // The head is compared byte for byte, so these two headers in this order are the only ones
    // allowed.
    const std::string head = c.head + "Content-Type: " + std::string(publicType) +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::size_t size = head.size() + body.size();
    ASSERT_TRUE(peer.write(c.request));
    std::string reply;
    // Three entries of about 15000 bytes make a reply of a little over 45000, that is two full
    // records and some 12500 bytes. The list fits only sizes from 32769 to 49152: a different
    // label length may need another number of records here.
    const std::vector<std::size_t> expected = {16384, 16384, size - 2 * 16384};
    EXPECT_EQ(recordSizes(peer, size, reply), expected);
    EXPECT_EQ(reply, head + body);
  }
}

// Each request on its own connection, so each is read with working memory
// that has not read anything before.
TEST_F(Rankings, EntriesWhoseNestingDiffersAreServedOnFreshConnections) {
  // The chunk file has no currentPage and no response code, and the reply has none either.
  // lastPage, perPage and to are not in the file but worked out for the page: 2 entries at 10 a
  // page give lastPage 1 and to 2.
  const std::string reply =
      R"({"response":{"data":[{"a":1,"b":null,"c":3},{"a":2,"b":{"x":1},"c":4}],)"
      R"("from":1,"lastPage":1,"perPage":10,"to":2,"total":2}})";
  for (int i = 0; i < 3; ++i) {
    Response r =
        request(program->port(), "/mypage-web2/api/rankings/genre-score/NEST?page=1&max=10");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, reply);
  }
  EXPECT_TRUE(program->running());
}

// Out of descriptors, the program cannot open the chunk file of a ranking
// that is there: the page is refused, not answered as an empty ranking. (A
// file read before may still be read through the descriptor kept for it: the
// connection's first request is for another.)
TEST(RankingsOutOfDescriptors, AreRefusedNotEmpty) {
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime looks at memory through a pipe of its own, which
  // it cannot make here: it would take the program's own calls for faults.
  GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
#endif
  Program program({.args = {"player.zip"}, .prepare = [](const fs::path& dir) {
                     makeZip(dir / "player.zip", {{"user.json", "{}"}});
                     const fs::path file =
                         dir / "cache/jsondb/db_ja/genre-score/genre-score_G000_1.json";
                     fs::create_directories(file.parent_path());
                     writeFile(file, chunk("g"));
                   }});
  const std::string target = "/mypage-web2/api/rankings/genre-score/G000?page=1&max=2";
  const std::string path = "cache/jsondb/db_ja/genre-score/genre-score_G000_1.json";
  Client client(program.port());
  ASSERT_EQ(client.request("/mypage-web2/api/user").status, 200);

  // Room for a few more descriptors, which idle connections then take.
  rlimit before{};
  ASSERT_EQ(prlimit(program.pid(), RLIMIT_NOFILE, nullptr, &before), 0);
  const fs::path descriptors = "/proc/" + std::to_string(program.pid()) + "/fd";
  const auto open = std::distance(fs::directory_iterator(descriptors), fs::directory_iterator());
  const rlimit few{static_cast<rlim_t>(open + 8), before.rlim_max};
  ASSERT_EQ(prlimit(program.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<int> idle;
  for (int i = 0; i < 32; ++i) idle.push_back(connectLoopback(program.port()));
  // The server has run out once it can accept no more of them.
  ASSERT_TRUE(program.waitForErrors("Too many open files")) << program.errors();

  Response r = client.request(target);
  EXPECT_EQ(client.connectionsOpened(), 0);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(program.waitForOutput("file open error=" + path + "\n"));
  EXPECT_NE(program.errors().find("cannot read " + path + ": Too many open files\n"),
            std::string::npos)
      << program.errors();

  // With descriptors to spare again, the page is there as before.
  ASSERT_EQ(prlimit(program.pid(), RLIMIT_NOFILE, &before, nullptr), 0);
  EXPECT_EQ(client.request(target).body, page("g", 1, 2));
  for (int fd : idle) close(fd);
}

}  // namespace
