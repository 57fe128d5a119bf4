#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "mirror.hpp"
#include "process.hpp"
#include "websv/cachetemp.hpp"
#include "websv/connection.hpp"
#include "websv/proxy.hpp"

namespace {

using namespace testsupport;

const std::string origin = LUMETRA_OFFICIAL_ORIGIN;
const std::string pngBytes = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A TLS client that sends one request and reads the reply only when told to,
// as a browser tab that stopped reading.
class SilentClient {
 public:
  SilentClient(int port, const std::string& target)
      : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free),
        fd_(connectLoopback(port)),
        ssl_(SSL_new(context_.get()), SSL_free) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    SSL_set_fd(ssl_.get(), fd_);
    sent_ = fd_ >= 0 && SSL_connect(ssl_.get()) == 1 &&
            SSL_write(ssl_.get(), request.data(), static_cast<int>(request.size())) > 0;
  }
  ~SilentClient() { close(fd_); }
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;

  // Waits for the first byte of the reply: the server has begun to write it.
  bool replyBegun() { return sent_ && read(1) == 1; }

  // Reads until the server closes; everything received.
  std::string rest() {
    while (read(65536) > 0) {
    }
    return received_;
  }

 private:
  int read(int most) {
    char buffer[65536];
    const int n = SSL_read(ssl_.get(), buffer, most);
    if (n > 0) received_.append(buffer, static_cast<std::size_t>(n));
    return n;
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_;
  int fd_;
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl_;
  bool sent_ = false;
  std::string received_;
};

// The resident memory of a process, in KiB: now (VmRSS), or at its peak
// (VmHWM).
long residentKiB(pid_t pid, const std::string& field = "VmRSS") {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The descriptors a process has open.
std::size_t openDescriptors(pid_t pid) {
  const fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(fds, fs::directory_iterator()));
}

// Polls until done() holds; false when it has not within the time.
bool within(std::chrono::milliseconds time, const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + time; !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The directories under cache/.partial/.
std::vector<fs::path> places(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir / "cache" / ".partial"))
    found.push_back(e.path());
  return found;
}

// The temporary files of transfers under cache/.partial/.
std::size_t partialFiles(const fs::path& dir) {
  std::size_t count = 0;
  for (const fs::path& place : places(dir)) {
    for (const auto& e : fs::directory_iterator(place)) count += e.path().extension() == ".part";
  }
  return count;
}

// The program with its ranking database in place, in front of a fresh mirror.
class Cache : public ::testing::Test {
 protected:
  Cache()
      : program({.args = {"player.zip"}, .prepare = [](const fs::path& dir) {
                   makeZip(dir / "player.zip", {{"user.json", "{}"}});
                 }}) {}
  Response get(const std::string& target) { return request(program.port(), target); }
  fs::path entry(const std::string& remainder) const { return program.dir() / "cache" / remainder; }
  // Every file under cache/ besides the ranking database and the temporary files.
  std::vector<std::string> stored() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(program.dir() / "cache")) {
      const std::string name = fs::relative(e.path(), program.dir()).string();
      if (!e.is_directory() && !name.starts_with("cache/.partial/")) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  void expectMiss(const Response& r, const std::string& remainder) {
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
    const std::string address = origin + "/mypage-web2/" + remainder;
    EXPECT_TRUE(program.waitForOutput(" 404 " + address + "\n[404] " + address + "\n"))
        << program.output();
  }

  Mirror mirror;
  Program program;
};

TEST_F(Cache, FirstRequestStoresTheEntryAndLaterOnesNeedNoMirror) {
  const std::string script = "window.app = 1;\n";
  mirror.put("resource/js/react/bundle.js", script);
  Response first = get("/mypage-web2/js/react/bundle.js");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, script);
  EXPECT_EQ(first.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(readFile(entry("js/react/bundle.js")), script);
  EXPECT_EQ(mirror.requests(),
            std::vector<std::string>{"GET /lumetra/resource/js/react/bundle.js"});

  mirror.stop();
  Response second = get("/mypage-web2/js/react/bundle.js");
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, script);
}

TEST_F(Cache, EntriesAreServedWithTheirTypes) {
  struct Case {
    std::string remainder, bytes, type;
  } cases[] = {
      {"css/site.css", "body { color: red; }", "text/css; charset=utf-8"},
      {"img/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml"},
      {"img/photo.png", pngBytes, "image/png"},
      {"data/empty.bin", "", ""},
      {"css/empty.css", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remainder);
    mirror.put("resource/" + c.remainder, c.bytes);
    Response r = get("/mypage-web2/" + c.remainder);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.bytes);
    EXPECT_EQ(r.header("content-type"), c.type);
    EXPECT_EQ(readFile(entry(c.remainder)), c.bytes);
  }
}

TEST_F(Cache, TheQueryChangesNeitherFileNorAddress) {
  mirror.put("resource/img/a.png", pngBytes);
  EXPECT_EQ(get("/mypage-web2/img/a.png?v=3&x=%2F").status, 200);
  EXPECT_EQ(mirror.requests(), std::vector<std::string>{"GET /lumetra/resource/img/a.png"});
  EXPECT_EQ(stored(), std::vector<std::string>{"cache/img/a.png"});
}

TEST_F(Cache, TheRemainderIsEscapedForTheWire) {
  struct Case {
    std::string target;  // as the browser sends it
    std::string sent;    // what the mirror sees, "" for no request
    std::string name;    // the entry under cache/, "" for none
  } cases[] = {
      {"/mypage-web2/a%20b.png", "GET /lumetra/resource/a%20b.png", "a b.png"},
      {"/mypage-web2/%E3%81%82.png", "GET /lumetra/resource/%E3%81%82.png", "\u3042.png"},
      {"/mypage-web2/c%2541.png", "GET /lumetra/resource/c%41.png", "c%41.png"},
      {"/mypage-web2/q%3Fv=1", "GET /lumetra/resource/q?v=1", "q?v=1"},
      {"/mypage-web2/bad%25zz.png", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::size_t before = mirror.requests().size();
    if (!c.sent.empty()) mirror.rule(c.sent.substr(4, c.sent.find('?') - 4), "status 200 fetched");
    Response r = get(c.target);
    std::vector<std::string> seen = mirror.requests();
    if (c.sent.empty()) {
      EXPECT_EQ(seen.size(), before);
      EXPECT_EQ(r.status, 404);
    } else {
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(seen.back(), c.sent);
      EXPECT_EQ(r.body, "fetched");
      EXPECT_EQ(readFile(entry(c.name)), "fetched");
    }
  }
}

TEST_F(Cache, AMirror404IsAMissAndStoresNothing) {
  expectMiss(get("/mypage-web2/img/missing.png"), "img/missing.png");
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(fs::exists(entry("img")));
  EXPECT_TRUE(program.running());
}

// Only a mirror 404 is a miss: a mirror that cannot be reached, or that cuts
// the transfer off, answers 502 with one line naming the address.
TEST_F(Cache, MirrorFailuresAnswer502AndStoreNothing) {
  mirror.put("resource/img/big.png", pngBytes + std::string(5000, 'x'));
  mirror.rule("/lumetra/resource/img/big.png", "cut 100");
  Response cut = get("/mypage-web2/img/big.png");
  EXPECT_EQ(cut.status, 502);
  EXPECT_EQ(cut.body, "");
  mirror.stop();
  Response unreachable = get("/mypage-web2/img/a.png");
  EXPECT_EQ(unreachable.status, 502);
  EXPECT_EQ(unreachable.body, "");
  ASSERT_TRUE(program.waitForErrors(
      "mirror transfer failed for http://127.0.0.1:18480/lumetra/resource/img/a.png: "));
  const std::string errors = program.errors();
  for (std::string name : {"img/big.png", "img/a.png"}) {
    EXPECT_NE(errors.find("mirror transfer failed for http://127.0.0.1:18480/lumetra/resource/" +
                          name + ": "),
              std::string::npos)
        << errors;
  }
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
  EXPECT_EQ(program.output().find(" 404 "), std::string::npos) << program.output();
  EXPECT_TRUE(stored().empty());
}

TEST_F(Cache, OtherErrorStatusesStoreNothingAndAnswer502) {
  for (std::string status : {"503", "403"}) {
    SCOPED_TRACE(status);
    const std::string path = "/lumetra/resource/busy" + status + ".png";
    mirror.rule(path, "status " + status + " come back later");
    for (int attempt = 0; attempt < 2; ++attempt) {
      Response r = get("/mypage-web2/busy" + status + ".png");
      EXPECT_EQ(r.status, 502);
      EXPECT_EQ(r.body, "");
    }
    std::vector<std::string> seen = mirror.requests();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET " + path), 2);
    EXPECT_TRUE(program.waitForErrors(status + " for http://127.0.0.1:18480" + path + "\n"))
        << program.errors();
  }
  EXPECT_TRUE(stored().empty());
}

// Mirror transfers run off the connections' threads: while slow transfers
// are under way, on as many connections as there are event loops and more,
// a built-in document is answered at once.
TEST_F(Cache, OtherRequestsAreAnsweredWhileMirrorTransfersRun) {
  const unsigned slowCount = 2 * std::max(1u, std::thread::hardware_concurrency());
  std::atomic<unsigned> finished = 0;
  std::vector<std::future<Response>> slow;
  for (unsigned i = 0; i < slowCount; ++i) {
    const std::string name = "slow" + std::to_string(i) + ".js";
    mirror.put("resource/" + name, std::string(4000, 's'));
    mirror.rule("/lumetra/resource/" + name, "slow 8 250");
    slow.push_back(std::async(std::launch::async, [&, name] {
      Response r = get("/mypage-web2/" + name);
      ++finished;
      return r;
    }));
  }
  for (int i = 0; i < 500 && mirror.requests().size() < slowCount; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(mirror.requests().size(), slowCount);
  Response fast = get("/mypage-web2/css/main.css");
  EXPECT_EQ(finished, 0u);
  EXPECT_EQ(fast.status, 200);
  for (auto& r : slow) EXPECT_EQ(r.get().body, std::string(4000, 's'));
}

// Concurrent first requests for one entry make one mirror request, and each
// gets the whole entry.
TEST_F(Cache, ConcurrentFirstRequestsShareOneFetch) {
  const std::string bytes = pngBytes + std::string(20000, 'p');
  mirror.put("resource/img/shared.png", bytes);
  mirror.rule("/lumetra/resource/img/shared.png", "slow 4 200");
  std::vector<std::future<Response>> replies;
  for (int i = 0; i < 10; ++i) {
    replies.push_back(
        std::async(std::launch::async, [&] { return get("/mypage-web2/img/shared.png"); }));
  }
  for (auto& reply : replies) {
    Response r = reply.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, bytes);
    EXPECT_EQ(r.header("content-type"), "image/png");
  }
  EXPECT_EQ(mirror.requests(), std::vector<std::string>{"GET /lumetra/resource/img/shared.png"});
  EXPECT_EQ(readFile(entry("img/shared.png")), bytes);
}

TEST_F(Cache, BodiesAreStoredWholeAndDecoded) {
  const std::string text = std::string(40000, 'a') + "end";
  struct Case {
    std::string name, action;
  } cases[] = {{"chunked.js", "chunked"},
               {"coded.js", "gzip"},
               {"slow.js", "slow 3 10"},
               {"moved.js", "redirect /lumetra/resource/target.js"}};
  mirror.put("resource/target.js", text);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    mirror.put("resource/" + c.name, text);
    mirror.rule("/lumetra/resource/" + c.name, c.action);
    Response r = get("/mypage-web2/" + c.name);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, text);
    EXPECT_EQ(readFile(entry(c.name)), text);
  }
}

TEST_F(Cache, ADirectoryEntryAnswers500AndTheServerGoesOn) {
  mirror.put("resource/js/a.js", "1");
  ASSERT_EQ(get("/mypage-web2/js/a.js").status, 200);
  Response r = get("/mypage-web2/js");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(program.waitForErrors("read ./cache/js: Is a directory\n")) << program.errors();
  EXPECT_EQ(mirror.requests(), std::vector<std::string>{"GET /lumetra/resource/js/a.js"});
  EXPECT_EQ(get("/mypage-web2/js/a.js").status, 200);
}

// The cache's working places hold no entries: a request there is a miss,
// answered from no working file and fetched into none.
TEST_F(Cache, TheWorkingPlacesAreNoEntries) {
  const std::vector<fs::path> running = places(program.dir());
  ASSERT_EQ(running.size(), 1u);
  const std::string place = running[0].filename().string();
  mirror.put("resource/.partial/x.png", pngBytes);
  mirror.put("resource/jsondb.partial/x.png", pngBytes);
  for (const std::string& remainder :
       {".partial/" + place + "/address", ".partial/" + place + "/lock",
        std::string(".partial/x.png"), std::string("jsondb.partial/x.png")}) {
    SCOPED_TRACE(remainder);
    expectMiss(get("/mypage-web2/" + remainder), remainder);
  }
  EXPECT_TRUE(mirror.requests().empty());
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(fs::exists(program.dir() / "cache" / ".partial" / "x.png"));
  EXPECT_EQ(partialFiles(program.dir()), 0u);
}

TEST_F(Cache, RemaindersThatClimbOutTouchNothing) {
  for (std::string remainder : {"a%5C..%5C..%5Cx", "..%5Cx", "x%5C..", "a%00b"}) {
    SCOPED_TRACE(remainder);
    Response r = get("/mypage-web2/" + remainder);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, 404);
  }
  EXPECT_TRUE(program.waitForOutput(" 404 " + origin + "/mypage-web2/a\\..\\..\\x\n[404] "));
  EXPECT_TRUE(mirror.requests().empty());
  EXPECT_TRUE(stored().empty());
}

// A mirror that answers a directory's name with a page: the page is stored as
// a file where the entries below it need a directory. Those entries are
// served from the mirror's answer without being stored, with one line each
// time; concurrent requests share one fetch and its bytes.
TEST_F(Cache, EntriesBelowAStoredPageAreServedUnstored) {
  const std::string page = "<html>index of js/</html>";
  const std::string shared = std::string(20000, 's') + "end";
  mirror.rule("/lumetra/resource/js", "status 200 " + page);
  mirror.put("resource/js/app.js", "app();");
  mirror.put("resource/js/lib/shared.js", shared);
  mirror.rule("/lumetra/resource/js/lib/shared.js", "slow 4 200");
  Response listing = get("/mypage-web2/js");
  EXPECT_EQ(listing.status, 200);
  EXPECT_EQ(listing.body, page);

  for (int attempt = 0; attempt < 2; ++attempt) {
    Response app = get("/mypage-web2/js/app.js");
    EXPECT_EQ(app.status, 200);
    EXPECT_EQ(app.body, "app();");
    EXPECT_EQ(app.header("content-type"), "text/plain; charset=utf-8");
  }
  std::vector<std::future<Response>> replies;
  for (int i = 0; i < 10; ++i) {
    replies.push_back(
        std::async(std::launch::async, [&] { return get("/mypage-web2/js/lib/shared.js"); }));
  }
  for (auto& reply : replies) {
    Response r = reply.get();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, shared);
  }
  const std::vector<std::string> seen = mirror.requests();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /lumetra/resource/js/app.js"), 2);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /lumetra/resource/js/lib/shared.js"), 1);
  EXPECT_EQ(stored(), std::vector<std::string>{"cache/js"});
  EXPECT_EQ(readFile(entry("js")), page);
  const std::string line =
      "cannot store ./cache/js/app.js (mkdir ./cache/js: Not a directory); answered from the "
      "mirror without storing it\n";
  const std::string last =
      "cannot store ./cache/js/lib/shared.js (mkdir ./cache/js/lib: Not a directory); "
      "answered from the mirror without storing it\n";
  EXPECT_TRUE(program.waitForErrors(last));
  EXPECT_EQ(program.errors(), line + line + last);
}

// An answer that cannot be stored goes out from the transfer's temporary
// file a piece at a time, one file for every concurrent request, removed
// once they are done: eight clients of a 100 MiB answer add little to the
// server's memory.
TEST_F(Cache, AnUnstorableAnswerIsServedFromItsTemporaryFile) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident memory is its own";
#endif
  const std::string bytes = noise(100 << 20, 9);
  mirror.rule("/lumetra/resource/js", "status 200 <html>index of js/</html>");
  ASSERT_EQ(get("/mypage-web2/js").status, 200);
  mirror.put("resource/js/big.bin", bytes);
  mirror.rule("/lumetra/resource/js/big.bin", "slow 4 250");
  const long before = residentKiB(program.pid());
  std::ofstream("/proc/" + std::to_string(program.pid()) + "/clear_refs") << "5";
  std::vector<std::unique_ptr<SilentClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<SilentClient>(program.port(), "/mypage-web2/js/big.bin"));
  }
  for (auto& client : clients) ASSERT_TRUE(client->replyBegun());
  for (auto& client : clients) {
    const std::string got = client->rest();
    const std::size_t start = got.find("\r\n\r\n") + 4;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 100);
    EXPECT_TRUE(got.size() - start == bytes.size() && got.compare(start, got.npos, bytes) == 0);
    client.reset();
  }
  const long added = residentKiB(program.pid(), "VmHWM") - before;
  std::cout << "8 clients of a 100 MiB answer that cannot be stored: resident memory " << before
            << " KiB before, at most " << added << " KiB added\n";
  EXPECT_LE(added, 64 * 1024);
  const std::vector<std::string> seen = mirror.requests();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /lumetra/resource/js/big.bin"), 1);
  EXPECT_TRUE(within(2s, [&] { return partialFiles(program.dir()) == 0; }));
  EXPECT_EQ(stored(), std::vector<std::string>{"cache/js"});
}

// Clients that give up on an entry the mirror trickles are let go as they
// leave, however they leave: their connections close and their descriptors
// are freed at once, while the transfer goes on and stores the entry for a
// client that stayed.
TEST_F(Cache, ClientsThatLeaveAWaitingFetchAreLetGo) {
  const std::string bytes = "trickled();";
  mirror.put("resource/trickled.js", bytes);
  mirror.rule("/lumetra/resource/trickled.js", "slow 11 800");
  SilentClient stays(program.port(), "/mypage-web2/trickled.js");
  ASSERT_TRUE(within(5s, [&] { return partialFiles(program.dir()) == 1; }));
  const std::size_t level = openDescriptors(program.pid());
  const std::size_t leaving = 30;
  std::vector<std::unique_ptr<TlsPeer>> peers;
  for (std::size_t i = 0; i < leaving; ++i) {
    peers.push_back(std::make_unique<TlsPeer>(program.port()));
    ASSERT_TRUE(peers.back()->write("GET /mypage-web2/trickled.js HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  ASSERT_TRUE(within(5s, [&] { return openDescriptors(program.pid()) >= level + leaving; }));
  std::this_thread::sleep_for(200ms);  // the requests read and waiting
  for (std::size_t i = 0; i < leaving; ++i) {
    switch (i % 3) {
      case 0:
        peers[i]->closeSending();
        break;
      case 1:
        shutdown(peers[i]->fd, SHUT_WR);
        break;
      default:
        peers[i]->reset();
    }
  }
  EXPECT_TRUE(within(3s, [&] { return openDescriptors(program.pid()) <= level; }))
      << openDescriptors(program.pid()) << " descriptors open, " << level << " before";
  EXPECT_FALSE(fs::exists(entry("trickled.js")));
  EXPECT_EQ(partialFiles(program.dir()), 1u);

  const std::string got = stays.rest();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_TRUE(got.ends_with("\r\n\r\n" + bytes)) << got;
  EXPECT_EQ(readFile(entry("trickled.js")), bytes);
  EXPECT_EQ(mirror.requests(), std::vector<std::string>{"GET /lumetra/resource/trickled.js"});
}

// Fetches from a mirror that stalls hold nothing else: with more stalled
// transfers than the server has threads of any kind, another entry is
// fetched and answered while they all still wait.
TEST_F(Cache, StalledFetchesHoldNoOtherFetch) {
  const std::size_t stalledCount = 8;
  std::vector<std::future<Response>> stalled;
  for (std::size_t i = 0; i < stalledCount; ++i) {
    const std::string name = "stalled" + std::to_string(i) + ".js";
    mirror.put("resource/" + name, "late();");
    mirror.rule("/lumetra/resource/" + name, "stall");
    stalled.push_back(
        std::async(std::launch::async, [this, name] { return get("/mypage-web2/" + name); }));
  }
  for (int i = 0; i < 500 && mirror.requests().size() < stalledCount; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(mirror.requests().size(), stalledCount);
  mirror.put("resource/fresh.js", "fresh();");
  Response fresh = get("/mypage-web2/fresh.js");
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.body, "fresh();");
  for (auto& r : stalled) EXPECT_EQ(r.wait_for(0s), std::future_status::timeout);
  // The stalled transfers fail once the mirror is gone.
  mirror.stop();
  for (auto& r : stalled) EXPECT_EQ(r.get().status, 502);
  EXPECT_EQ(stored(), std::vector<std::string>{"cache/fresh.js"});
}

// A gzip answer whose stream is cut before its end, or whose trailer does not
// match, announced with the length sent: the transfer failed, nothing is
// stored, and the next request asks the mirror again.
TEST_F(Cache, AGzipAnswerCountsOnlyWhole) {
  const std::string text = std::string(40000, 'g') + "end";
  for (std::string how : {"short 8", "short 30", "crc"}) {
    SCOPED_TRACE(how);
    const std::string name = "coded" + std::to_string(how.size()) + ".js";
    const std::string path = "/lumetra/resource/" + name;
    mirror.put("resource/" + name, text);
    mirror.rule(path, "gzip " + how);
    for (int attempt = 0; attempt < 2; ++attempt) {
      Response r = get("/mypage-web2/" + name);
      EXPECT_EQ(r.status, 502);
      EXPECT_EQ(r.body, "");
    }
    const std::vector<std::string> seen = mirror.requests();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET " + path), 2);
    EXPECT_TRUE(program.waitForErrors("mirror transfer failed for http://127.0.0.1:18480" + path +
                                      ": gzip"))
        << program.errors();
  }
  EXPECT_TRUE(stored().empty());
}

// Entries go out from their files as the very bytes of the same reply held in
// memory: for GET, HEAD and HTTP/1.0, in one record with the head or in
// several pieces.
TEST_F(Cache, EntriesGoOutAsTheBytesOfTheirReply) {
  for (std::size_t size : {0, 100, 16 * 1024 - 90, 16 * 1024, 600 * 1024 + 3}) {
    SCOPED_TRACE(size);
    const std::string name = "sized" + std::to_string(size) + ".bin";
    const std::string bytes = noise(size, static_cast<unsigned>(size));
    mirror.put("resource/" + name, bytes);
    Response fetched = get("/mypage-web2/" + name);
    ASSERT_EQ(fetched.body, bytes);
    http::Reply inMemory;
    inMemory.body = bytes;
    const std::string type = fetched.header("content-type");
    inMemory.contentType = type;
    struct Case {
      std::string method;
      unsigned version;
    } cases[] = {{"GET", 11}, {"HEAD", 11}, {"GET", 10}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.method + std::to_string(c.version));
      const std::string sent = c.method + " /mypage-web2/" + name + " HTTP/1." +
                               (c.version == 11 ? "1\r\nConnection: close" : "0") +
                               "\r\nHost: 127.0.0.1\r\n\r\n";
      const std::string expected =
          websv::replyHead(inMemory, c.version, false) + (c.method == "HEAD" ? "" : bytes);
      const std::string got = exchange(program.port(), sent);
      EXPECT_EQ(got.size(), expected.size());
      EXPECT_TRUE(got == expected) << got.substr(0, 200);
    }
  }
}

// Clients that ask for a large entry and do not read each hold a piece of it
// in the server's memory, not the whole entry.
TEST_F(Cache, ClientsThatDoNotReadHoldLittleMemory) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine: resident memory is its own";
#endif
  const std::string bytes = noise(4 << 20, 7);
  mirror.put("resource/big.bin", bytes);
  ASSERT_EQ(get("/mypage-web2/big.bin").body.size(), bytes.size());
  const long before = residentKiB(program.pid());
  std::vector<std::unique_ptr<SilentClient>> clients;
  for (int i = 0; i < 50; ++i) {
    clients.push_back(std::make_unique<SilentClient>(program.port(), "/mypage-web2/big.bin"));
    ASSERT_TRUE(clients.back()->replyBegun());
  }
  const long added = residentKiB(program.pid()) - before;
  std::cout << "50 clients that do not read a 4 MiB entry: resident memory " << before
            << " KiB before, " << added << " KiB added\n";
  EXPECT_LE(added, 32 * 1024);
}

// An entry that ends early while its reply is under way: the reply stops
// short, the connection closes, and one line says why.
TEST_F(Cache, AnEntryThatEndsEarlyEndsItsReplyAndConnection) {
  const std::string bytes = noise(16 << 20, 8);
  mirror.put("resource/long.bin", bytes);
  ASSERT_EQ(get("/mypage-web2/long.bin").status, 200);
  SilentClient client(program.port(), "/mypage-web2/long.bin");
  ASSERT_TRUE(client.replyBegun());
  fs::resize_file(entry("long.bin"), 0);
  const std::string got = client.rest();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got.substr(0, 100);
  EXPECT_NE(got.find("\r\nContent-Length: 16777216\r\n"), std::string::npos);
  EXPECT_LT(got.size(), bytes.size());
  EXPECT_TRUE(program.waitForErrors("\n"));
  const std::string errors = program.errors();
  EXPECT_TRUE(errors.starts_with("read ./cache/long.bin: ends at byte ")) << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_TRUE(program.running());
}

// An answer that cannot be stored here is no miss and not the mirror's
// failure: 500, with the path and the cause, and no file left behind.
TEST(CacheStore, ALocalFailureToStoreIsAServerError) {
  Mirror mirror;
  mirror.put("resource/ro/x.png", pngBytes);
  TempDir place;
  fs::create_directories(place.path / "cache" / "ro");
  fs::permissions(place.path / "cache" / "ro", fs::perms(0555));
  const bool refused = unprivileged([&] {
    if (chdir(place.path.c_str()) != 0) return false;
    std::promise<websv::Fetched> outcome;
    websv::fetchEntry({.method = "GET", .path = "/mypage-web2/ro/x.png", .query = "", .body = ""},
                      [&](const websv::Fetched& f) { outcome.set_value(f); });
    const websv::Fetched fetched = outcome.get_future().get();
    return fetched.status == 500 && fetched.cause.starts_with("rename ./cache/.partial/") &&
           fetched.cause.ends_with(" to ./cache/ro/x.png: Permission denied");
  });
  EXPECT_TRUE(refused);
  EXPECT_TRUE(fs::is_empty(place.path / "cache" / "ro"));
  for (const fs::path& dir : places(place.path)) {
    EXPECT_EQ(fs::directory_iterator(dir)->path().filename(), "lock");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  }
  EXPECT_EQ(mirror.requests(), std::vector<std::string>{"GET /lumetra/resource/ro/x.png"});
}

// The temporary files of programs that have ended go at start; those of a
// program that runs stay.
TEST(CacheTemporaryFiles, OnlyThoseOfEndedProgramsGoAtStart) {
  Program program({.args = {"player.zip"}, .prepare = [](const fs::path& dir) {
                     makeZip(dir / "player.zip", {{"user.json", "{}"}});
                     writeFile(dir / "cache/.partial/0123456789abcdef/7.part", "half");
                     writeFile(dir / "cache/.partial/0123456789abcdef/lock", "");
                     writeFile(dir / "cache/.partial/fedcba9876543210/3.part", "no lock file");
                     writeFile(dir / "cache/.partial/stray", "");
                   }});
  const std::vector<fs::path> running = places(program.dir());
  ASSERT_EQ(running.size(), 1u);
  EXPECT_NE(running[0].filename(), "0123456789abcdef");
  EXPECT_TRUE(fs::exists(running[0] / "lock"));

  // This process as a second start in the same directory: it removes what
  // another ended program left, not the running program's place.
  writeFile(program.dir() / "cache/.partial/00000000000000aa/1.part", "left");
  const fs::path here = fs::current_path();
  fs::current_path(program.dir());
  websv::prepareCache();
  fs::current_path(here);
  EXPECT_TRUE(fs::exists(running[0] / "lock"));
  EXPECT_FALSE(fs::exists(program.dir() / "cache/.partial/00000000000000aa"));
  EXPECT_EQ(places(program.dir()).size(), 2u);
  EXPECT_EQ(program.errors(), "");
}

}  // namespace
