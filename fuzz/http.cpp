// The request loop on arbitrary bytes, short codes in them expanded into
// long runs, over a stream in memory: every request that reads whole is
// answered (but one that waits on the mirror while the stream ends, as its
// peer has gone), and so is one whose body breaks off; one that cannot be
// read gets its error status and the connection closes; every reply is
// well-formed HTTP/1.x with a Content-Length that its body matches, and
// redirects name clean paths.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "http/urlpath.hpp"
#include "websv/connection.hpp"

namespace {

using fuzz::require;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace wire = boost::beast::http;
using boost::system::error_code;

// A stream that reads the input in pieces of at most piece bytes, then the
// end of the stream, and keeps what is written to it. Each operation
// completes through the executor, as a socket's does.
class MemoryStream {
 public:
  using executor_type = asio::any_io_executor;

  MemoryStream(executor_type executor, std::string_view input, std::size_t piece)
      : executor_(std::move(executor)), input_(input), piece_(piece) {}

  executor_type get_executor() const { return executor_; }
  const std::string& output() const { return output_; }
  // How many bytes each read delivered.
  const std::vector<std::size_t>& reads() const { return reads_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& into) {
          error_code ec;
          std::size_t count = 0;
          if (input_.empty()) {
            ec = asio::error::eof;
          } else {
            count = asio::buffer_copy(into,
                                      asio::buffer(input_.data(), std::min(piece_, input_.size())));
            input_.remove_prefix(count);
            reads_.push_back(count);
          }
          complete(std::move(handler), ec, count);
        },
        token, buffers);
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, const Buffers& from) {
          const std::size_t count = asio::buffer_size(from);
          const std::size_t at = output_.size();
          output_.resize(at + count);
          asio::buffer_copy(asio::buffer(output_.data() + at, count), from);
          complete(std::move(handler), error_code{}, count);
        },
        token, buffers);
  }

 private:
  template <class Handler>
  void complete(Handler handler, error_code ec, std::size_t count) {
    const auto executor = asio::get_associated_executor(handler, executor_);
    asio::post(executor, [handler = std::move(handler), ec, count]() mutable {
      std::move(handler)(ec, count);
    });
  }

  executor_type executor_;
  std::string_view input_;
  std::size_t piece_;
  std::string output_;
  std::vector<std::size_t> reads_;
};

// What the loop must answer, in order: an interim 100 Continue, or a final
// reply, with the status given when the request could not be read.
struct Answer {
  bool interim = false;
  bool head = false;
  unsigned version = 11;
  std::optional<int> status;
  // The last request, which waited on the mirror while its peer went: it
  // is let go unless its answer came first.
  bool mayBeDropped = false;
};

// The bytes as the loop received them, read after read: the parser waits
// for a whole header once its start line came cut short, so what a request
// is read as depends on where the reads cut the input.
class Received {
 public:
  Received(std::string_view input, const std::vector<std::size_t>& reads)
      : input_(input), reads_(reads) {}
  std::string_view pending() const { return input_.substr(used_, received_ - used_); }
  void use(std::size_t count) { used_ += count; }
  // The next read's bytes; false at the end of the stream.
  bool receive() {
    if (next_ == reads_.size()) return false;
    received_ += reads_[next_++];
    return true;
  }

 private:
  std::string_view input_;
  const std::vector<std::size_t>& reads_;
  std::size_t next_ = 0, received_ = 0, used_ = 0;
};

// The answer to a request that could not be read: a malformed body is
// answered with what came of it; anything else unreadable with its status.
// Either ends the connection.
Answer refusal(const error_code& ec, const websv::RequestParser& parser) {
  const auto& request = parser.get();
  return websv::isBrokenBody(ec, parser.is_header_done())
             ? Answer{false, request.method() == wire::verb::head, request.version(), {}}
             : Answer{false, false, 11, websv::readFailureStatus(ec, parser)};
}

// The answers the requests call for, read with the loop's limits from the
// bytes as they came.
std::vector<Answer> expectedAnswers(Received in) {
  std::vector<Answer> answers;
  for (;;) {
    websv::RequestParser parser;
    parser.header_limit(websv::headerLimit);
    parser.body_limit(websv::bodyLimit);
    bool continued = false;
    while (!parser.is_done()) {
      error_code ec;
      if (!in.pending().empty()) {
        in.use(parser.put(asio::buffer(in.pending().data(), in.pending().size()), ec));
        if (ec && ec != wire::error::need_more) {
          answers.push_back(refusal(ec, parser));
          return answers;
        }
      }
      const auto& request = parser.get();
      if (parser.is_header_done() && !continued && request.version() >= 11 &&
          boost::beast::iequals(request[wire::field::expect], "100-continue")) {
        answers.push_back({true, false, request.version(), 100});
        continued = true;
      }
      if (parser.is_done()) break;
      if (in.pending().empty() || ec == wire::error::need_more) {
        // The loop holds no more unread bytes than this: a trailer that
        // would need more is refused.
        if (in.pending().size() >= websv::unreadLimit) {
          answers.push_back(refusal(wire::error::buffer_overflow, parser));
          return answers;
        }
        if (in.receive()) continue;
        // The end of the stream: a request whose head it cut short is a
        // peer gone; one whose body it cut short is answered with what came.
        if (!parser.got_some()) return answers;
        parser.put_eof(ec);
        if (!ec) break;
        if (parser.is_header_done()) {
          answers.push_back({false, request.method() == wire::verb::head, request.version(), {}});
        }
        return answers;
      }
    }
    const auto& request = parser.get();
    // A request that waits on the mirror reads on for its peer's next bytes;
    // the end of the stream there is a peer gone.
    const bool gone = websv::waitsOnMirror(request) && in.pending().empty() && !in.receive();
    answers.push_back({false, request.method() == wire::verb::head, request.version(), {}, gone});
    if (gone || !request.keep_alive()) return answers;
  }
}

void checkLocation(std::string_view location) {
  const std::string_view path = location.substr(0, location.find('?'));
  const std::optional<std::string> decoded = http::percentDecode(path);
  require(decoded && http::cleanPath(*decoded) == *decoded, "redirects name clean paths", location);
}

// The response parser of the wire library for a head of any size, with
// fields of any length: a redirect names what its request named, however
// long. The message cannot hold a field of 64 KiB or more: the location is
// kept apart.
class ReplyParser : public wire::response_parser<wire::string_body> {
 public:
  ReplyParser() { header_limit(std::numeric_limits<std::uint32_t>::max()); }
  std::optional<std::string> location;

 private:
  void on_field_impl(wire::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, error_code&) override {
    if (name == wire::field::location) location.emplace(value);
    if (nameText.size() < 65000 && value.size() < 65000) get().insert(name, nameText, value);
  }
};

// Reads the replies in output one by one, each as the answer it must be.
void checkReplies(std::string_view output, const std::vector<Answer>& answers) {
  for (const Answer& answer : answers) {
    if (answer.mayBeDropped && output.empty()) return;
    require(!output.empty(), "every request that calls for an answer gets one");
    ReplyParser parser;
    parser.body_limit(boost::none);
    parser.skip(answer.head);
    parser.eager(true);
    error_code ec;
    const std::size_t used = parser.put(asio::buffer(output.data(), output.size()), ec);
    require(!ec && parser.is_done(), "each reply is one whole HTTP message", output);
    output.remove_prefix(used);
    const auto& reply = parser.get();
    require(reply.version() == 10 || reply.version() == 11, "replies are HTTP/1.0 or HTTP/1.1",
            std::to_string(reply.version()));
    if (answer.interim) {
      require(reply.result_int() == 100, "an expected body is asked for with 100 Continue");
      continue;
    }
    require(reply.result_int() >= 200, "a final reply has a final status");
    if (answer.status) {
      require(static_cast<int>(reply.result_int()) == *answer.status,
              "an unreadable request's status");
    }
    const auto length = reply.find(wire::field::content_length);
    require(length != reply.end(), "every reply has a Content-Length");
    if (!answer.head) {
      require(length->value() == std::to_string(reply.body().size()),
              "the body matches its Content-Length", length->value());
    }
    if (parser.location) checkLocation(*parser.location);
  }
  require(output.empty(), "nothing follows the last reply", output);
}

// The files the handlers read, in a directory of their own.
void prepareWorkingDirectory() {
  const fs::path dir =
      fs::temp_directory_path() / ("lumetra-fuzz-http-" + std::to_string(getpid()));
  fs::create_directories(dir / "userdata");
  fs::create_directories(dir / "cache/jsondb/db_ja/monthly-score");
  fs::create_directories(dir / "cache/jsondb/db_ja/genre-score");
  fs::create_directories(dir / "cache/js");
  fs::current_path(dir);
  std::atexit([] {
    const fs::path dir = fs::current_path();
    fs::current_path(dir.parent_path());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  });
  const auto write = [](const char* path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
  };
  write("userdata/user.json", R"({"response":{"name":"P<1>","id":7}})");
  write("userdata/user-name.json", R"({"response":{"name":"P"}})");
  write("userdata/user-mission.json", R"({"response":{"data":[]}})");
  write("userdata/user-degree-play.json", R"({"response":{"data":[{"id":1}]}})");
  write("userdata/user-icon.json", R"({"response":{"icon":3}})");
  write("userdata/monthly-score_2024_9.json", R"({"response":{"rank":5}})");
  std::string data;
  for (int i = 1; i <= 100; ++i) {
    data += (i == 1 ? "" : ",") + std::string(R"({"rank":)") + std::to_string(i) + R"(,"name":"n)" +
            std::to_string(i) + R"("})";
  }
  const std::string chunk =
      R"({"response":{"total":120,"from":1,"perPage":100,"data":[)" + data + "]}}";
  write("cache/jsondb/db_ja/monthly-score/monthly-score_2024_9_1.json", chunk);
  write("cache/jsondb/db_ja/genre-score/genre-score_pop_1.json", chunk);
  write("cache/jsondb/db_ja/genre-score/genre-score_pop_2.json", "{\"response\":");
  write("cache/js/app.js", "console.log(1)");
}

// Shared by every input, as by every connection of a server.
websv::Services services;

// Inputs past the limits of a request, well past the head's, with room for
// the bytes that follow it.
constexpr std::size_t mostExpanded = 3 << 20;

// The bytes an input stands for, so that a short input reaches the loop's
// limits (fields of 70,000 bytes, a head of many fields, long trailers and
// request lines): 0x01 n c stands for the byte c repeated n times 1024, and
// 0x02 n k with the k bytes after it for those bytes repeated n times 64
// (each once for n = 0); every other byte for itself.
std::string expand(std::string_view coded) {
  std::string bytes;
  while (!coded.empty() && bytes.size() < mostExpanded) {
    const auto code = static_cast<unsigned char>(coded[0]);
    const std::size_t times = coded.size() >= 3 ? static_cast<unsigned char>(coded[1]) : 0;
    if (code == 1 && coded.size() >= 3) {
      bytes.append(std::max<std::size_t>(1, times * 1024), coded[2]);
      coded.remove_prefix(3);
    } else if (code == 2 && coded.size() >= 3) {
      const std::size_t length =
          std::min<std::size_t>(static_cast<unsigned char>(coded[2]), coded.size() - 3);
      const std::string_view run = coded.substr(3, length);
      for (std::size_t i = 0; i < std::max<std::size_t>(1, times * 64); ++i) bytes += run;
      coded.remove_prefix(3 + length);
    } else {
      bytes += coded[0];
      coded.remove_prefix(1);
    }
  }
  bytes.resize(std::min(bytes.size(), mostExpanded));
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  prepareWorkingDirectory();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = expand(std::string_view(reinterpret_cast<const char*>(data), size));
  // Some short inputs arrive a few bytes at a time, as from a slow peer;
  // long ones in pieces of a few kilobytes or more, cut at places that vary.
  const std::size_t piece = input.size() < 64 * 1024
                                ? (size % 5 == 0 ? 1 + size % 13 : 1 << 16)
                                : (size % 3 == 0 ? 4096 + size % 4096 : 1 << 16);

  asio::io_context io;
  MemoryStream stream(io.get_executor(), input, piece);
  bool finished = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await websv::serveRequests(
            stream, [] { return std::string("fuzz"); }, services);
        finished = true;
      },
      asio::detached);
  io.run();
  require(finished, "the loop ends when the input does");
  checkReplies(stream.output(), expectedAnswers(Received(input, stream.reads())));
  return 0;
}
