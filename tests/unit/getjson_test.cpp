#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "base/console.hpp"
#include "http/message.hpp"
#include "jhandler/chunk.hpp"
#include "jhandler/json.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view emptyReply =
    R"({"response":{"currentPage":1,"data":[],"from":null,"lastPage":1,"perPage":100,)"
    R"("to":null,"total":0},"responseCode":200,"responseMessage":"OK"})";

// A directory of chunk files, removed afterwards.
class ChunkDir {
 public:
  ChunkDir() {
    std::random_device random;
    dir_ = fs::temp_directory_path() / ("chunks-" + std::to_string(random()));
    fs::create_directories(dir_);
  }
  ~ChunkDir() { fs::remove_all(dir_); }
  std::string base(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, int chunk, std::string_view bytes) const {
    std::ofstream(base(name) + "_" + std::to_string(chunk) + ".json", std::ios::binary) << bytes;
  }

 private:
  fs::path dir_;
};

// An entry as the file has it (members out of order, a text to escape) and
// as the reply must carry it.
std::string fileEntry(int position) {
  return R"({"score":)" + std::to_string(1000000 - position) + R"(,"rank":)" +
         std::to_string(position) + R"(,"name":"P<)" + std::to_string(position) + R"(>&"})";
}
std::string replyEntry(int position) {
  return R"({"name":"P\u003c)" + std::to_string(position) + R"(\u003e\u0026","rank":)" +
         std::to_string(position) + R"(,"score":)" + std::to_string(1000000 - position) + "}";
}

// The 237-entry ranking: chunks 1 and 2 full, chunk 3 with 37 entries; chunk
// 1 writes its total as 237.0.
void writeRanking(const ChunkDir& dir, const std::string& name) {
  for (int chunk = 1; chunk <= 3; ++chunk) {
    const int from = 100 * (chunk - 1) + 1;
    const int to = std::min(100 * chunk, 237);
    std::string data;
    for (int position = from; position <= to; ++position) {
      if (position != from) data += ',';
      data += fileEntry(position);
    }
    dir.write(name, chunk,
              R"({"responseCode":200,"responseMessage":"OK","response":{"perPage":100,"total":)" +
                  std::string(chunk == 1 ? "237.0" : "237") + R"(,"currentPage":)" +
                  std::to_string(chunk) + R"(,"lastPage":3,"from":)" + std::to_string(from) +
                  R"(,"to":)" + std::to_string(to) + R"(,"data":[)" + data + "]}}");
  }
}

class GetJson : public ::testing::Test {
 protected:
  void SetUp() override { writeRanking(dir, "rank"); }
  ChunkDir dir;
};

TEST_F(GetJson, CutsPagesOutOfTheChunkThatHoldsTheirStart) {
  struct Case {
    std::int64_t page, perPage;
    int currentPage, from, to, lastPage;
  } cases[] = {
      {2, 50, 1, 51, 100, 5},
      {5, 50, 3, 201, 237, 5},
      {1, 100, 1, 1, 100, 3},
      {3, 100, 3, 201, 237, 3},
      {1, 20, 1, 1, 20, 12},
      {7, 20, 2, 121, 140, 12},
      {12, 20, 3, 221, 237, 12},
      {237, 1, 3, 237, 237, 237},
      {3, 40, 1, 81, 120, 6},
      // (page - 1) * perPage wraps around to start 0.
      {(std::int64_t{1} << 62) + 1, 4, 1, 1, 4, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("page " + std::to_string(c.page) + " perPage " + std::to_string(c.perPage));
    if (c.page == 3 && c.perPage == 40) {
      // Positions 81 to 120 lie in two chunks.
      EXPECT_THROW(jhandler::GetJson(dir.base("rank"), c.page, c.perPage), http::Aborted);
      continue;
    }
    std::string data;
    for (int position = c.from; position <= c.to; ++position) {
      if (position != c.from) data += ',';
      data += replyEntry(position);
    }
    const std::string expected = R"({"response":{"currentPage":)" + std::to_string(c.currentPage) +
                                 R"(,"data":[)" + data + R"(],"from":)" + std::to_string(c.from) +
                                 R"(,"lastPage":)" + std::to_string(c.lastPage) + R"(,"perPage":)" +
                                 std::to_string(c.perPage) + R"(,"to":)" + std::to_string(c.to) +
                                 R"(,"total":237},"responseCode":200,"responseMessage":"OK"})";
    EXPECT_EQ(jhandler::GetJson(dir.base("rank"), c.page, c.perPage)->body(), expected);
  }
}

int abortStatus(const std::string& base, std::int64_t page, std::int64_t perPage) {
  try {
    jhandler::GetJson(base, page, perPage);
  } catch (const http::Aborted& aborted) {
    return aborted.status;
  }
  return 0;
}

TEST_F(GetJson, PagesThatCannotBeCutAreRefusedAs400) {
  struct Case {
    std::int64_t page, perPage;
  } cases[] = {
      {3, 40},   // runs into the next chunk
      {6, 50},   // chunk 3 exists, the window ends before it starts
      {1, 0},    // page size 0 on a non-empty ranking
      {2, 0},    //
      {0, 20},   // negative first index
      {1, -5},   // negative page size
      {2, 101},  // start 101 in chunk 2, end past it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(abortStatus(dir.base("rank"), c.page, c.perPage), 400) << c.page << " " << c.perPage;
  }
}

TEST_F(GetJson, AbsentChunkFilesGiveTheEmptyReplyAndNameThePath) {
  ASSERT_EQ(emptyReply.size(), 141u);
  struct Case {
    std::int64_t page, perPage;
    int chunk;
  } cases[] = {{10, 50, 5}, {0, 100, 0}, {-3, 100, -3}, {1, 0, 1}};
  for (const Case& c : cases) {
    console::flush();
    testing::internal::CaptureStdout();
    EXPECT_EQ(jhandler::GetJson(dir.base("none"), c.page, c.perPage)->body(), emptyReply);
    console::flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "file open error=" + dir.base("none") + "_" + std::to_string(c.chunk) + ".json\n");
  }
  // Names no file can have here: a file where a directory would be, a name
  // longer than any may be.
  for (const std::string& base : {dir.base("rank_1.json/x"), dir.base(std::string(300, 'n'))}) {
    console::flush();
    testing::internal::CaptureStdout();
    EXPECT_EQ(jhandler::GetJson(base, 1, 10)->body(), emptyReply);
    console::flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "file open error=" + base + "_1.json\n");
  }
  console::flush();
  testing::internal::CaptureStdout();
  EXPECT_EQ(jhandler::absentChunkReply(dir.base("rank"), 2, 50)->body(), emptyReply);
  console::flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "file open error=" + dir.base("rank") + "_1.json\n");
}

// A chunk file that is there but cannot be read is no empty ranking: the
// console line, then 500 with the file and the cause for the error log.
TEST_F(GetJson, AChunkFileThatCannotBeReadIsRefusedAs500) {
  const std::string path = dir.base("dir") + "_1.json";
  fs::create_directory(path);
#ifdef _WIN32
  // Windows refuses to open a directory as a file.
  const std::string cause = std::make_error_code(std::errc::permission_denied).message();
#else
  const std::string cause = std::make_error_code(std::errc::is_a_directory).message();
#endif
  console::flush();
  testing::internal::CaptureStdout();
  try {
    jhandler::GetJson(dir.base("dir"), 1, 10);
    ADD_FAILURE() << "answered";
  } catch (const http::Aborted& aborted) {
    EXPECT_EQ(aborted.status, 500);
    EXPECT_EQ(std::string(aborted.what()), "cannot read " + path + ": " + cause);
  }
  console::flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "file open error=" + path + "\n");
}

TEST_F(GetJson, FilesNotOfTheChunkShapeAreRefusedAs500) {
  const std::string_view cases[] = {
      "",
      R"({"response":{"total":1,"from":1,"data":[{}]})",
      "\xEF\xBB\xBF{\"response\":{\"total\":1,\"from\":1,\"data\":[{}]}}",
      R"([])",
      R"({"responseCode":200})",
      R"({"response":[]})",
      R"({"response":{"total":"1","from":1,"data":[{}]}})",
      R"({"response":{"from":1,"data":[{}]}})",
      R"({"response":{"total":1,"from":null,"data":[{}]}})",
      R"({"response":{"total":1,"from":1,"data":{}}})",
      R"({"response":{"total":1,"from":1}})",
      R"({"response":{"total":1,"from":1,"data":[{}]},"response":1})",
  };
  for (std::string_view c : cases) {
    dir.write("bad", 1, c);
    EXPECT_EQ(abortStatus(dir.base("bad"), 1, 10), 500) << c;
  }
}

TEST_F(GetJson, RewritesOnlyThePagingMembers) {
  struct Case {
    std::string_view file;
    std::int64_t page, perPage;
    std::string_view reply;
  } cases[] = {
      // Total 0: the document as it is, sorted.
      {R"({"z":"&","response":{"total":0.9,"data":5,"b":[{"y":1,"x":2}]}})", 1, 10,
       R"({"response":{"b":[{"x":2,"y":1}],"data":5,"total":0.9},"z":"\u0026"})"},
      // Members the chunk lacks are added; foreign ones are kept in their places.
      {R"({"response":{"total":3,"from":1,"data":[1,2,3],"a":0,"q":{"n":null},"zz":true}})", 1, 2,
       R"({"response":{"a":0,"data":[1,2],"from":1,"lastPage":2,"perPage":2,"q":{"n":null},)"
       R"("to":2,"total":3,"zz":true}})"},
      // A chunk whose from is off shifts the entries.
      {R"({"response":{"total":5,"from":0,"data":["a","b","c","d","e"],"to":9}})", 2, 2,
       R"({"response":{"data":["d","e"],"from":3,"lastPage":3,"perPage":2,"to":4,"total":5}})"},
      // The last response counts, and 3.9 truncates to 3.
      {R"({"response":{"total":1},"response":{"total":3.9,"from":1.5,"data":[7,8,9]}})", 2, 1,
       R"({"response":{"data":[8],"from":2,"lastPage":3,"perPage":1,"to":2,"total":3.9}})"},
  };
  for (const Case& c : cases) {
    dir.write("doc", 1, c.file);
    EXPECT_EQ(jhandler::GetJson(dir.base("doc"), c.page, c.perPage)->body(), c.reply) << c.file;
  }
}

}  // namespace

// Replies are kept per thread by the bytes they were cut from: a file that is
// rewritten in place (same size, same second) or removed is read for what it
// now holds, and pages asked in between do not mix up what is kept.
TEST_F(GetJson, EachReplyFollowsTheFileAsItIsNow) {
  const std::string a = R"({"response":{"total":3,"from":1,"data":[1,2,3]}})";
  const std::string b = R"({"response":{"total":3,"from":1,"data":[4,5,6]}})";
  const std::string bad = R"({"response":{"total":3,"from":1,"data":[4,5,6]]})";
  auto reply = [](std::string_view data, int perPage, int lastPage) {
    return R"({"response":{"data":[)" + std::string(data) + R"(],"from":1,"lastPage":)" +
           std::to_string(lastPage) + R"(,"perPage":)" + std::to_string(perPage) + R"(,"to":)" +
           std::to_string(perPage) + R"(,"total":3}})";
  };
  const std::string base = dir.base("live");
  for (int round = 0; round < 2; ++round) {
    dir.write("live", 1, a);
    EXPECT_EQ(jhandler::GetJson(base, 1, 2)->body(), reply("1,2", 2, 2));
    EXPECT_EQ(jhandler::GetJson(base, 1, 1)->body(), reply("1", 1, 3));
    dir.write("live", 1, b);
    EXPECT_EQ(jhandler::GetJson(base, 1, 2)->body(), reply("4,5", 2, 2));
    // More pages than are kept, of another ranking.
    for (int page = 1; page <= 12; ++page) jhandler::GetJson(dir.base("rank"), page, 20);
    EXPECT_EQ(jhandler::GetJson(base, 1, 2)->body(), reply("4,5", 2, 2));
    dir.write("live", 1, bad);
    EXPECT_EQ(abortStatus(base, 1, 2), 500);
  }
  fs::remove(base + "_1.json");
  console::flush();
  testing::internal::CaptureStdout();
  EXPECT_EQ(jhandler::GetJson(base, 1, 100)->body(), emptyReply);
  console::flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "file open error=" + base + "_1.json\n");
}

// A thread keeps the room of the usual chunks it reads, and gives back what a
// large one needed once its request is done, whichever reader read it and
// whether or not it was a ranking chunk.
TEST_F(GetJson, ALargeChunkLeavesLittleHeldByItsThread) {
  // Over what usual chunks need, far under the chunks below.
  constexpr std::size_t warm = 1 << 20;
  jhandler::Workspace& work = jhandler::threadWorkspace();
  const auto held = [&] {
    return std::max({work.file.capacity(), work.padded.capacity(), work.buffer.capacity(),
                     work.parser.capacity(),
                     work.chunk.entries.capacity() * sizeof(jhandler::Text)});
  };
  // 100 entries of 40,000 bytes; the escape leaves them to simdjson.
  const auto large = [](std::string_view text, std::string_view total) {
    std::string data;
    for (int i = 1; i <= 100; ++i) {
      if (i > 1) data += ',';
      data += R"({"rank":)" + std::to_string(i) + R"(,"name":")" + std::string(40000, 'n') +
              std::string(text) + "\"}";
    }
    return R"({"response":{"total":)" + std::string(total) + R"(,"from":1,"data":[)" + data + "]}}";
  };
  struct Case {
    std::string name, bytes;
    int status;
  } cases[] = {
      {"plain", large("", "100"), 0},
      {"escaped", large("\\u00e9", "100"), 0},
      {"refused", large("", "\"many\""), 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.write(c.name, 1, c.bytes);
    EXPECT_EQ(abortStatus(dir.base(c.name), 1, 100), c.status);
    EXPECT_LE(held(), warm);
  }
  jhandler::GetJson(dir.base("rank"), 1, 50);
  const char* buffer = work.buffer.data();
  [[maybe_unused]] const char* file = work.file.data();
  jhandler::GetJson(dir.base("rank"), 2, 50);
  EXPECT_EQ(work.buffer.data(), buffer);
#ifndef _WIN32
  // Windows reads each file into storage of its own.
  EXPECT_EQ(work.file.data(), file);
#endif
}
