/*
 * Runs the server program as a separate process on archives of player files and checks it from
 * outside: its replies, its console output and the files it leaves on disk. The route tests share
 * one running program through a fixture, build the expected reply with small helpers and compare
 * the two in check. That program's output and userdata folder carry over from test to test, so a
 * test has to count from where it began and put back what it changes. The login and archive tests
 * start programs of their own: a prepare callback fills the folder first, then the test reads the
 * output, the exit status and the extracted tree.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "process.hpp"

namespace {

using namespace testsupport;

// Expected for player files and for the reply to an accepted login.
constexpr std::string_view jsonType = "application/json";
// Expected for the fixed replies ok.json and empty-object.json, although their content is JSON
// too. The login reply is also read from an asset but has jsonType, so the type can't be told from
// where a body comes from.
constexpr std::string_view sniffedJson = "text/plain; charset=utf-8";

// Reads the expected bytes at run time instead of repeating them here, so editing an asset changes
// what the tests expect as well.
std::string asset(const std::string& name) {
  return readFile(fs::path(LUMETRA_ASSETS) / name);
}

// The player's files, each with content of its own so that a reply shows which was read.
const std::vector<ZipEntry> playerFiles = {
    {"user.json", R"({"responseCode":200,"responseMessage":"OK","response":{"name":"Tester"}})"},
    {"user-name.json", R"({"response":{"name":"Tester"}})"},
    {"user-icon.json", ""},
    {"user-mission.json", R"({"response":{"missions":[]}})"},
    {"user-degree-abc.json", R"({"degree":"abc"})"},
    {"user-degree-a.json", R"({"degree":"a"})"},
    {"user-degree-.json", R"({"degree":""})"},
    {"user-degree-..json", R"({"degree":"dots"})"},
    {"user-degree-a", "a name cut short at a NUL byte"},
};

// The name player.zip has to match the argument the program is started with.
void preparePlayer(const fs::path& dir) {
  makeZip(dir / "player.zip", playerFiles);
}

// Throws on an unknown name, so that a misspelt one in a test table fails loudly. An empty string
// could not serve as the sign of a missing file, because user-icon.json is empty on purpose.
std::string fileContent(const std::string& name) {
  for (const ZipEntry& entry : playerFiles) {
    if (entry.name == name) return entry.data;
  }
  throw std::runtime_error("no such player file: " + name);
}

// Tests in this suite must not log out or leave a player file changed, since the others ask the
// same process for the same files.
class PlayerRoutes : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the suite's first test, so the archive is packed and
  // extracted a single time for all the route tests.
  static void SetUpTestSuite() {
    program.start({.args = {"player.zip"}, .prepare = preparePlayer});
  }
  static void TearDownTestSuite() { program.stop(); }
  void SetUp() override { program.check(); }
  // Uses the free function request rather than a Client, which the login test keeps to send many
  // requests. The body goes along whatever the method, GET included.
  static Response send(const std::string& method, const std::string& target,
                       const std::string& body = "") {
    return request(program->port(), target, {.method = method, .body = body});
  }
  // Static because the suite's set-up and tear-down are static functions, which have no fixture
  // object to work on.
  static SuiteProgram program;
};
SuiteProgram PlayerRoutes::program;

// What check compares. An empty type stands for a reply for which header("content-type") gives an
// empty string, as for a refusal.
struct Expected {
  long status;
  std::string body;
  std::string type;
};

// The name is the one inside the archive, without userdata/, and must be in playerFiles.
Expected file(const std::string& name) {
  return {200, fileContent(name), std::string(jsonType)};
}
Expected ok() {
  return {200, asset("replies/ok.json"), std::string(sniffedJson)};
}
// A refusal carries no body, so check also expects its content-length to be "0".
Expected refused() {
  return {404, "", ""};
}

// The ASSERT leaves only this function, not the calling test, so a loop over cases goes on after a
// request that failed. The content-length is derived from the expected body and compared as text:
// {"degree":"abc"} must give exactly "16".
void check(const Response& r, const Expected& e) {
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.status, e.status);
  EXPECT_EQ(r.body, e.body);
  EXPECT_EQ(r.header("content-type"), e.type);
  EXPECT_EQ(r.header("content-length"), std::to_string(e.body.size()));
}

// Relies on being run before the tests that ask for absent files, because its last line looks
// through everything the shared program has printed.
TEST_F(PlayerRoutes, EveryMethodAndPathAnswersAsTheTableSays) {
  // The user-degree rows fix how the file name is made: the first category wins (a before b), a
  // missing one counts as empty and gives user-degree-.json, %61bc is decoded to abc, and the item
  // category=x;y is passed over so that the next one, a, is used. PUT also accepts longer paths
  // such as user-degreeabc, where GET wants the exact path. Methods are case-sensitive: "get" is
  // refused.
  struct Case {
    std::string method, target;
    Expected expected;
  } cases[] = {
      {"GET", "/mypage-web2/api/login", refused()},
      {"PUT", "/mypage-web2/api/login", refused()},
      {"GET",
       "/mypage-web2/api/web-event",
       {200, asset("replies/empty-object.json"), std::string(sniffedJson)}},
      {"PUT", "/mypage-web2/api/web-event", ok()},
      {"POST", "/mypage-web2/api/web-event", refused()},
      {"get", "/mypage-web2/api/web-event", refused()},
      {"GET", "/mypage-web2/api/user", file("user.json")},
      {"GET", "/mypage-web2/api/user?x=1", file("user.json")},
      {"PUT", "/mypage-web2/api/user", refused()},
      {"POST", "/mypage-web2/api/user", refused()},
      {"get", "/mypage-web2/api/user", refused()},
      {"GET", "/mypage-web2/api/user-name", file("user-name.json")},
      {"PUT", "/mypage-web2/api/user-name", ok()},
      {"DELETE", "/mypage-web2/api/user-name", refused()},
      {"GET", "/mypage-web2/api/user-mission", file("user-mission.json")},
      {"PUT", "/mypage-web2/api/user-mission", refused()},
      {"GET", "/mypage-web2/api/user-degree?category=abc", file("user-degree-abc.json")},
      {"GET", "/mypage-web2/api/user-degree?category=a&category=b", file("user-degree-a.json")},
      {"GET", "/mypage-web2/api/user-degree?other=abc", file("user-degree-.json")},
      {"GET", "/mypage-web2/api/user-degree", file("user-degree-.json")},
      {"GET", "/mypage-web2/api/user-degree?category=%61bc", file("user-degree-abc.json")},
      {"GET", "/mypage-web2/api/user-degree?category=x;y&category=a", file("user-degree-a.json")},
      {"GET", "/mypage-web2/api/user-degree/abc", refused()},
      {"GET", "/mypage-web2/api/user-degreeabc", refused()},
      {"PUT", "/mypage-web2/api/user-degree", ok()},
      {"PUT", "/mypage-web2/api/user-degree/abc", ok()},
      {"PUT", "/mypage-web2/api/user-degreeabc", ok()},
      {"POST", "/mypage-web2/api/user-degree", refused()},
      {"GET", "/mypage-web2/api/user-icon", {200, "", std::string(jsonType)}},
      {"GET", "/mypage-web2/api/user-icon/3", refused()},
      {"PUT", "/mypage-web2/api/user-icon", ok()},
      {"PUT", "/mypage-web2/api/user-icon/3", ok()},
      {"DELETE", "/mypage-web2/api/user-icon", refused()},
      {"PUT", "/mypage-web2/api/user-character/", ok()},
      {"PUT", "/mypage-web2/api/user-character/12", ok()},
      {"GET", "/mypage-web2/api/user-character/12", refused()},
      {"POST", "/mypage-web2/api/user-character/", refused()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // The same JSON body goes with every row, so the table also shows that a body does not disturb
    // a GET.
    check(send(c.method, c.target, R"({"ignored":true})"), c.expected);
  }
  // The rows that are refused must be turned away by their method or path, not by a failed attempt
  // to open a file, which would print this line.
  EXPECT_EQ(program->output().find("file open error="), std::string::npos);
}

// HEAD answers as GET does, without the body.
TEST_F(PlayerRoutes, HeadGetsWhatGetGetsWithoutTheBody) {
  // user-icon is here for its empty file: its HEAD must still answer 200, with a length of 0.
  for (std::string path : {"user", "user-name", "user-mission", "user-icon", "web-event",
                           "user-degree?category=abc"}) {
    SCOPED_TRACE(path);
    const Response get = send("GET", "/mypage-web2/api/" + path);
    const Response head = send("HEAD", "/mypage-web2/api/" + path);
    ASSERT_TRUE(head.ok) << head.error;
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    // The length is that of the body GET returned, though HEAD's own body is empty: 16 for the
    // degree file abc.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.body, "");
  }
}

// Checks the reply to each body, then that every refused body left one line on the console.
TEST_F(PlayerRoutes, LoginTakesAnObjectOrNull) {
  const Expected accepted{200, asset("replies/accept-terms.json"), std::string(jsonType)};
  // White space around the object is fine, and so is a byte that is not valid UTF-8 inside a
  // string. The same byte after the object is refused further down.
  for (std::string body : {"{}", "null", " {\"id\":\"x\",\"n\":[1,2]} \n", "{\"name\":\"\xFF\"}"}) {
    SCOPED_TRACE(body);
    check(send("POST", "/mypage-web2/api/login", body), accepted);
  }
  const std::string line = "JSONのparseに失敗\n";
  // Counts the line in all the program has printed so far, so only the difference between two
  // calls says something about this test.
  auto count = [&] {
    std::string out = program->output();
    std::size_t n = 0;
    for (std::size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++n;
    return n;
  };
  // Taken after the accepted logins and just before the first bad body, so that lines from earlier
  // requests are left out.
  std::size_t before = count();
  // Besides the wrong kinds of value, this covers no body at all, an object cut short, and
  // something following a complete object.
  const std::string bad[] = {"", "[]", "\"x\"", "42", "true", "{\"a\":", "{} {}", "{}\xFF"};
  for (const std::string& body : bad) {
    SCOPED_TRACE(body);
    check(send("POST", "/mypage-web2/api/login", body), {400, "", ""});
  }
  // Lines reach the console in order: the line of a later request comes after theirs.
  check(send("GET", "/mypage-web2/api/user-degree?category=later"), refused());
  // The name "later" must not be asked for anywhere else in the suite: an older line with it would
  // end the wait before the lines to be counted have arrived.
  ASSERT_TRUE(program->waitForOutput("file open error=userdata/user-degree-later.json\n"));
  // Eight bodies, eight lines: neither a missing line nor a second one for the same body passes.
  EXPECT_EQ(count() - before, std::size(bad));
}

TEST_F(PlayerRoutes, UnreadablePlayerFilesAnswerNotFoundAndTheServerGoesOn) {
  // line is the path as the console shows it after decoding: a%2Fb becomes a/b, which gives
  // userdata/user-degree-a/b.json. The category "." joins the fixed parts to user-degree-..json, a
  // name that is in the archive.
  struct Case {
    std::string target;
    std::string line;
  } cases[] = {
      {"/mypage-web2/api/user-degree?category=zzz", "userdata/user-degree-zzz.json"},
      {"/mypage-web2/api/user-degree?category=a%2Fb", "userdata/user-degree-a/b.json"},
      {"/mypage-web2/api/user-degree?category=..%2F..%2Fuser",
       "userdata/user-degree-../../user.json"},
      {"/mypage-web2/api/user-degree?category=a%5Cb", "userdata/user-degree-a\\b.json"},
      // The file exists, but a name holding ".." is refused before any file is opened.
      {"/mypage-web2/api/user-degree?category=.", "userdata/user-degree-..json"},
      // A NUL byte would cut the name short at "user-degree-a"; the console
      // shows it escaped.
      {"/mypage-web2/api/user-degree?category=a%00", "userdata/user-degree-a%00.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    check(send("GET", c.target), refused());
    // The closing line break is part of the match, so a path that merely begins like the expected
    // one does not count.
    EXPECT_TRUE(program->waitForOutput("file open error=" + c.line + "\n"));
  }
  EXPECT_TRUE(program->running());
  // After all the refusals an ordinary file must still be served, not just the process still be
  // there.
  check(send("GET", "/mypage-web2/api/user"), file("user.json"));
}

TEST_F(PlayerRoutes, FilesAreReadAnewForEveryRequest) {
  // Overwrites the extracted file while the server runs. A server that kept the contents from its
  // start or from an earlier request would answer with the old text.
  writeFile(program->dir() / "userdata" / "user-mission.json", "changed");
  check(send("GET", "/mypage-web2/api/user-mission"), {200, "changed", std::string(jsonType)});
  // Puts the file back for the other tests on the shared program. This runs even if the check
  // above fails, because its ASSERT returns from check alone.
  writeFile(program->dir() / "userdata" / "user-mission.json", fileContent("user-mission.json"));
}

// Login state is process-wide, so these tests start a program of their own.
TEST(LoginState, LogoutClosesThePageGatesAndLoginOpensThem) {
  Program program({.args = {"player.zip"}, .prepare = preparePlayer});
  Client client(program.port());
  const std::string shell = asset("page-shell.html");
  // Asks for two pages because a closed gate shows differently on each: the top page redirects to
  // the login page, while rankings answers 404. With the gates open both give the same shell.
  auto expectLoggedIn = [&](bool in) {
    Response page = client.request("/mypage-web2/");
    Response rankings = client.request("/mypage-web2/rankings");
    if (in) {
      EXPECT_EQ(page.status, 200);
      EXPECT_EQ(page.body, shell);
      EXPECT_EQ(rankings.status, 200);
      EXPECT_EQ(rankings.body, shell);
    } else {
      EXPECT_EQ(page.status, 302);
      EXPECT_EQ(page.header("location"), "/mypage-web2/login");
      EXPECT_EQ(page.body, "");
      EXPECT_EQ(rankings.status, 404);
      EXPECT_EQ(rankings.body, "");
    }
    // The API answers whatever the state.
    EXPECT_EQ(client.request("/mypage-web2/api/user").body, fileContent("user.json"));
  };
  auto send = [&](const std::string& method, const std::string& target, const std::string& body) {
    return client.request(target, {.method = method, .body = body});
  };

  // The program starts out logged in; no login request comes before this.
  expectLoggedIn(true);
  // There is no login between the rounds, so the second and third log out when already logged out
  // and must still get the same reply. The body is not JSON, which logout must not mind.
  for (std::string method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    check(send(method, "/mypage-web2/api/logout", "not json"), ok());
    expectLoggedIn(false);
  }
  // Neither a body that login refuses nor a GET on the login path may open the gates. The state is
  // checked after each, as the status alone would not show it.
  EXPECT_EQ(send("POST", "/mypage-web2/api/login", "[]").status, 400);
  expectLoggedIn(false);
  EXPECT_EQ(send("GET", "/mypage-web2/api/login", "{}").status, 404);
  expectLoggedIn(false);
  EXPECT_EQ(send("POST", "/mypage-web2/api/login", "{}").status, 200);
  expectLoggedIn(true);
  EXPECT_EQ(send("PUT", "/mypage-web2/api/logout", "").status, 200);
  expectLoggedIn(false);
  // null is accepted like an object, and must open the gates as well as answer 200.
  EXPECT_EQ(send("POST", "/mypage-web2/api/login", "null").status, 200);
  expectLoggedIn(true);
}

// An archive without user.json does not stop the start: only the request for that file fails, and
// the other player file is served as usual.
TEST(PlayerArchive, MissingUserFileIsReportedAndTheServerGoesOn) {
  Program program({.args = {"player.zip"}, .prepare = [](const fs::path& dir) {
                     makeZip(dir / "player.zip", {{"user-name.json", "{}"}});
                   }});
  check(request(program.port(), "/mypage-web2/api/user"), refused());
  EXPECT_TRUE(program.waitForOutput("file open error=userdata/user.json\n"));
  EXPECT_TRUE(program.running());
  check(request(program.port(), "/mypage-web2/api/user-name"), {200, "{}", std::string(jsonType)});
}

// One state of the progress bar, 40 columns wide: bar(10, "25.0") is a carriage return, then 10
// equal signs and 30 spaces in brackets, then 25.0%. On a terminal each state overwrites the last,
// but in captured output they follow one another, so tests simply join them. filled must lie
// between 0 and 40, as a negative count would turn into a huge length.
std::string bar(int filled, const std::string& percent) {
  return "\r[" + std::string(filled, '=') + std::string(40 - filled, ' ') + "] " + percent + "%";
}

// What an earlier archive left in userdata/ is gone: the page shows the new
// archive alone.
TEST(PlayerArchive, IsExtractedBesideTheProgramFromAPathRelativeToIt) {
  Program program({.args = {"data/player.zip"}, .prepare = [](const fs::path& dir) {
                     fs::create_directories(dir / "data");
                     // Two entries, so the bar moves by half: 0, 20, then 40 columns.
                     makeZip(dir / "data" / "player.zip",
                             {{"user.json", "{\"v\":1}"}, {"nested/user.json", "{}"}});
                     // Two leftovers for two questions: user.json is also in the new archive and
                     // must be replaced, while user-mission.json is not and must be gone.
                     writeFile(dir / "userdata" / "user.json", "stale");
                     writeFile(dir / "userdata" / "user-mission.json", "from an older archive");
                   }});
  EXPECT_TRUE(program.output().starts_with("ユーザーデータ展開\n" + bar(0, "0.0") +
                                           bar(20, "50.0") + bar(40, "100.0") + "\n"))
      << program.output();
  EXPECT_EQ(readFile(program.dir() / "userdata" / "user.json"), "{\"v\":1}");
  EXPECT_EQ(readFile(program.dir() / "userdata" / "nested" / "user.json"), "{}");
  EXPECT_FALSE(fs::exists(program.dir() / "userdata" / "user-mission.json"));
  // The folders used beside userdata while one tree takes the place of the other must not outlive
  // the start.
  EXPECT_FALSE(fs::exists(program.dir() / "lumetra-mypage.userdata-old"));
  EXPECT_FALSE(fs::exists(program.dir() / "lumetra-mypage.userdata-new"));
  // Nothing may be extracted below caller(); the files belong in the program's own folder.
  EXPECT_FALSE(fs::exists(program.caller() / "userdata"));
  check(request(program.port(), "/mypage-web2/api/user"),
        {200, "{\"v\":1}", std::string(jsonType)});
  check(request(program.port(), "/mypage-web2/api/user-mission"), refused());
}

// Every file below dir, by its path relative to dir.
std::vector<std::string> filesBelow(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Folders are left out, so an empty one would go unnoticed, and my-account/ shows only as the
    // start of its files' paths.
    if (entry.is_regular_file()) {
      files.push_back(entry.path().lexically_relative(dir).generic_string());
    }
  }
  // Directory iteration has no fixed order. Expected lists must therefore be in byte order:
  // user-name.json comes before user.json because '-' sorts before '.'.
  std::sort(files.begin(), files.end());
  return files;
}

// An archive made from the account folder once unzipped (Windows' "send to
// compressed folder" does this) is extracted from inside that folder, with
// one line on standard error; an archive of any other shape without
// user.json at its top is extracted as it is, and one line names what it
// holds there. The console's own lines stay as they are and the start goes on.
TEST(PlayerArchive, TheAccountFolderZippedAgainIsExtractedFromInsideIt) {
  const std::string fromInside =
      "アーカイブの中身は「my-account/」フォルダーの中にあるので、フォルダーの中身を展開します\n";
  const std::string missing = "userdata/user.json がありません: ";
  const std::string user = R"({"response":{"name":"Zipped again"}})";
  // The folder is entered only when it is alone at the top and holds user.json directly. One level
  // deeper, as in my-account/data/, is not enough, and neither is a second item beside it. The
  // message for several items lists them sorted, folders with a slash, so __MACOSX/ comes first
  // though it is packed second. A new case needs four entries too, or the expected bar no longer
  // fits.
  struct Case {
    std::string what;
    std::vector<ZipEntry> entries;
    std::string errors;
    std::vector<std::string> files;  // below userdata/
  } cases[] = {
      {"with the folder's own entry",
       {{"my-account/", "", true},
        {"my-account/user.json", user},
        {"my-account/user-name.json", "{}"},
        {"my-account/user-mission.json", "{}"}},
       fromInside,
       {"user-mission.json", "user-name.json", "user.json"}},
      {"without it, with a folder inside",
       {{"my-account/user.json", user},
        {"my-account/degree/", "", true},
        {"my-account/degree/a.json", "{}"},
        {"my-account/user-name.json", "{}"}},
       fromInside,
       {"degree/a.json", "user-name.json", "user.json"}},
      {"a folder without user.json at its top",
       {{"my-account/", "", true},
        {"my-account/data/user.json", user},
        {"my-account/data/user-name.json", "{}"},
        {"my-account/readme.txt", "{}"}},
       missing +
           "アーカイブの中身は「my-account/」フォルダーの中にあります。ダウンロードしたままのアー"
           "カイブを使うか、フォルダーの中のファイルを直接 ZIP にまとめてください。\n",
       {"my-account/data/user-name.json", "my-account/data/user.json", "my-account/readme.txt"}},
      {"another folder beside it",
       {{"my-account/user.json", user},
        {"__MACOSX/", "", true},
        {"__MACOSX/my-account/._user.json", "{}"},
        {"my-account/user-name.json", "{}"}},
       missing + "アーカイブの一番上にあるのは「__MACOSX/」「my-account/」です。user.json "
                 "が一番上にあるアーカイブを使ってください。\n",
       {"__MACOSX/my-account/._user.json", "my-account/user-name.json", "my-account/user.json"}},
      {"a file beside it",
       {{"my-account/user.json", user},
        {"my-account/user-name.json", "{}"},
        {"my-account/user-mission.json", "{}"},
        {"readme.txt", "{}"}},
       missing + "アーカイブの一番上にあるのは「my-account/」「readme.txt」です。user.json "
                 "が一番上にあるアーカイブを使ってください。\n",
       {"my-account/user-mission.json", "my-account/user-name.json", "my-account/user.json",
        "readme.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Program program({.args = {"player.zip"}, .prepare = [&](const fs::path& dir) {
                       makeZip(dir / "player.zip", c.entries);
                     }});
    // Four entries, four steps of the bar: the folder's own entry counts too.
    EXPECT_EQ(program.output(),
              "ユーザーデータ展開\n" + bar(0, "0.0") + bar(10, "25.0") + bar(20, "50.0") +
                  bar(30, "75.0") + bar(40, "100.0") +
                  "\nサーバー起動成功: https://127.0.0.1:" + std::to_string(program.port()) + "\n");
    // Compared whole, so that an extra warning fails the test as well.
    EXPECT_EQ(program.errors(), c.errors);
    EXPECT_EQ(filesBelow(program.dir() / "userdata"), c.files);
    // Only these cases put user.json directly below userdata/, where the server looks for it.
    if (c.errors == fromInside) {
      check(request(program.port(), "/mypage-web2/api/user"), {200, user, std::string(jsonType)});
    }
    EXPECT_TRUE(program.running());
  }
}

// Everything below dir but the program and its start lock: a file with its
// content, a directory as "/", a link as "-> " and its text.
std::map<std::string, std::string> everything(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().lexically_relative(dir).generic_string();
    if (name == "lumetra-mypage" || name == "lumetra-mypage.lock") continue;
    // Asked before is_directory, which follows links: a link to a folder would otherwise be
    // recorded as a folder. The iterator does not descend into linked folders by default, so a
    // link to "." can't send it round in circles.
    if (it->is_symlink()) {
      found[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      found[name] = "/";
    } else {
      found[name] = readFile(it->path());
    }
  }
  return found;
}

// An archive where the start would write, replace or remove it stops the
// start before anything changes, with one line that names the place.
TEST(PlayerArchive, AtAPlaceOfTheProgramsOwnStopsTheStartAndNothingChanges) {
  // archive and named differ where the name leads through a link, so a harmless location of the
  // file itself is not enough: the path given to the start counts too.
  struct Case {
    std::string archive;                                     // where it is made
    std::vector<std::pair<std::string, std::string>> links;  // link, its text
    std::string named;                                       // what the start is given
    std::string place;                                       // what the line names
    // Set to false for cache/jsondb.partial and db_ja.zip, which are expected to stop a start that
    // finds no ranking database in place.
    bool database = true;                                    // a database in place
  } cases[] = {
      {"userdata", {}, "userdata", "userdata"},
      {"player.zip", {{"userdata", "player.zip"}}, "userdata", "userdata"},
      {"lumetra-mypage.userdata-old",
       {},
       "lumetra-mypage.userdata-old",
       "lumetra-mypage.userdata-old"},
      {"lumetra-mypage.userdata-new",
       {},
       "lumetra-mypage.userdata-new",
       "lumetra-mypage.userdata-new"},
      {"lumetra-mypage.userdata-new.2/player.zip",
       {},
       "lumetra-mypage.userdata-new.2/player.zip",
       "lumetra-mypage.userdata-new.2"},
      {"player.zip",
       {{"lumetra-mypage.userdata-old", "."}},
       "lumetra-mypage.userdata-old/player.zip",
       "lumetra-mypage.userdata-old"},
      {"cache/.partial/0123456789abcdef/player.zip",
       {},
       "cache/.partial/0123456789abcdef/player.zip",
       "cache/.partial"},
      {"cache/jsondb.partial/player.zip",
       {},
       "cache/jsondb.partial/player.zip",
       "cache/jsondb.partial",
       false},
      {"db_ja.zip", {}, "db_ja.zip", "db_ja.zip", false},
      {"cert/key.pem", {}, "cert/key.pem", "cert"},
      {"cert/cert.pem", {}, "cert/cert.pem", "cert"},
      {"lumetra-mypage.cert-old/key.pem",
       {},
       "lumetra-mypage.cert-old/key.pem",
       "lumetra-mypage.cert-old"},
      {"player.zip", {{"cert/key.pem", "../player.zip"}}, "cert/key.pem", "cert"},
  };
  for (const Case& c : cases) {
    // userdata and cert/key.pem are each tried directly and through a link; the suffix tells the
    // two apart in a failure.
    SCOPED_TRACE(c.named + (c.links.empty() ? "" : " through a link"));
    // Declared ahead of the program because its prepare callback fills it by reference.
    std::map<std::string, std::string> before;
    Program program({.args = {c.named},
                     .prepare =
                         [&](const fs::path& dir) {
                           fs::create_directories((dir / c.archive).parent_path());
                           // A proper archive, so that the refusal can only be due to where it
                           // lies.
                           makeZip(dir / c.archive, playerFiles);
                           for (const auto& [link, text] : c.links) {
                             fs::create_directories((dir / link).parent_path());
                             // The text is stored as it stands and read from the link's own
                             // folder, which is why cert/key.pem points to ../player.zip.
                             fs::create_symlink(text, dir / link);
                           }
                           // An ended program's place: its lock is held by no one.
                           if (c.archive.starts_with("cache/.partial/")) {
                             writeFile((dir / c.archive).parent_path() / "lock", "");
                           }
                           // Must stay the last step of the callback: anything made after the
                           // snapshot would look like a change by the program.
                           before = everything(dir);
                         },
                     .waitForServer = false,
                     .presetRankingDatabase = c.database});
    EXPECT_EQ(program.wait(), 1);
    const std::string out = program.output();
    // The error opens the output, with no extraction heading before it, so the place is checked
    // before extraction is announced.
    EXPECT_TRUE(out.starts_with("error:" + c.named + ": ")) << out;
    // The first line break must be the last character, which means exactly one line. With no
    // output both sides would be npos and agree; the check above is what catches that.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_NE(out.find("プログラムが起動のたびに書き換えたり消したりする場所（" + c.place +
                       "）にあります。ZIP ファイルをほかのフォルダーに移して"),
              std::string::npos)
        << out;
    EXPECT_EQ(program.errors(), "");
    EXPECT_EQ(everything(program.dir()), before);
  }
}

// A folder link inside userdata on the way to the archive is carried into
// the new tree, so that the same name works at the next start too.
TEST(PlayerArchive, ANameThroughAFolderLinkInUserdataWorksAtEveryStart) {
  std::string bytes;
  // The archive lies inside the very folder that a start replaces, so the program has to bring
  // both the archive and the link along.
  Program first({.args = {"userdata/link/player.zip"}, .prepare = [&](const fs::path& dir) {
                   fs::create_directories(dir / "userdata" / "sub");
                   makeZip(dir / "userdata" / "sub" / "player.zip", playerFiles);
                   bytes = readFile(dir / "userdata" / "sub" / "player.zip");
                   fs::create_symlink("sub", dir / "userdata" / "link");
                 }});
  check(request(first.port(), "/mypage-web2/api/user"), file("user.json"));
  // The second program works in the same folder, so the first has to end before it starts.
  first.stop();
  // No prepare here: whatever this start finds was left by the first.
  Program next({.args = {"userdata/link/player.zip"}, .home = first.dir()});
  check(request(next.port(), "/mypage-web2/api/user"), file("user.json"));
  EXPECT_EQ(fs::read_symlink(next.dir() / "userdata" / "link"), "sub");
  EXPECT_EQ(readFile(next.dir() / "userdata" / "sub" / "player.zip"), bytes);
  EXPECT_EQ(next.errors(), "");
}

// Unlike an archive in a forbidden place, these failures come once extraction has been announced,
// so the heading precedes the error.
TEST(PlayerArchive, FailedExtractionPrintsTheErrorAndExitsOne) {
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    std::string message;  // part of the error line
  } cases[] = {
      {"not an archive",
       [](const fs::path& dir) { writeFile(dir / "player.zip", "this is no archive"); },
       "player.zip"},
      {"missing archive", [](const fs::path&) {}, "player.zip"},
      {"entry climbing out",
       [](const fs::path& dir) {
         // The sound entry comes first, so one bad entry must fail the start even when others
         // could be extracted.
         makeZip(dir / "player.zip", {{"user.json", "{}"}, {"../escape.json", "{}"}});
       },
       "../escape.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({.args = {"player.zip"}, .prepare = c.prepare, .waitForServer = false});
    EXPECT_EQ(program.wait(), 1);
    std::string out = program.output();
    // The leading line break makes sure the error begins a line of its own instead of trailing
    // behind a progress bar. The later search for the message starts from this position, hence the
    // ASSERT that it was found.
    std::size_t error = out.find("\nerror:");
    ASSERT_NE(error, std::string::npos) << out;
    EXPECT_TRUE(out.starts_with("ユーザーデータ展開\n")) << out;
    EXPECT_TRUE(out.ends_with("\n")) << out;
    EXPECT_NE(out.find(c.message, error), std::string::npos) << out;
    EXPECT_EQ(out.find("サーバー起動成功"), std::string::npos) << out;
    // Where ../escape.json would land if it were written relative to userdata/.
    EXPECT_FALSE(fs::exists(program.dir() / "escape.json"));
    // The start must end before it gets as far as making a certificate folder.
    EXPECT_FALSE(fs::exists(program.dir() / "cert"));
  }
}

}  // namespace
