// The ranking store: chunk files read, pages cut, recent replies kept per thread.
#include "jhandler/json.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "base/console.hpp"
#include "base/fileio.hpp"
#include "documents/documents.hpp"
#include "http/message.hpp"
#include "jhandler/chunk.hpp"

namespace jhandler {

namespace {

constexpr std::int64_t chunkSize = 100;

// Paging arithmetic wraps on overflow, as two's-complement hardware does.
std::int64_t add(std::int64_t a, std::int64_t b) {
  // Signed overflow is undefined in C++, so the sum is taken in unsigned arithmetic, which wraps,
  // and converted back.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t div(std::int64_t a, std::int64_t b) {
  // The lowest 64-bit value divided by -1 does not fit and traps on some processors; negating
  // through sub wraps instead. b must not be 0, which cutPage rules out before it calls this.
  return b == -1 ? sub(0, a) : a / b;
}

// Truncation toward zero; values beyond the 64-bit range stop at its ends.
std::int64_t truncate(double value) {
  // 2^63 is exact as a double while the largest int64 is not, hence >= above; -2^63 itself fits,
  // hence < below.
  constexpr double limit = 0x1p63;
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

[[noreturn]] void notAChunk(const std::string& path, const std::string& why) {
  throw http::Aborted(500, path + " is not a ranking chunk: " + why);
}
[[noreturn]] void noSuchPage(const std::string& path, const std::string& why) {
  throw http::Aborted(400, "page not served from " + path + ": " + why);
}

std::string chunkPath(const std::string& base, std::int64_t start) {
  // start counts entries from 0: 0 to 99 give file 1, 100 gives file 2.
  const std::string number = std::to_string(add(start / chunkSize, 1));
  std::string path;
  path.reserve(base.size() + number.size() + 6);
  path.append(base).append("_").append(number).append(".json");
  return path;
}

// The page's reply, shared: behind room for its head.
http::SharedBody cutPage(const std::string& path, std::string_view bytes, std::size_t spare,
                         std::int64_t start, std::int64_t perPage) {
  if (bytes.size() >= largestInput) notAChunk(path, "too large");
  Workspace& work = threadWorkspace();
  Chunk& chunk = work.chunk;
  chunk.clear();
  if (!scanChunk(bytes, spare, work, chunk)) {
    // A scan that gives up midway may have left members behind, which the decoder's would be added
    // to.
    chunk.clear();
    if (!decodeChunk(bytes, spare, work, chunk)) notAChunk(path, "not JSON");
  }
  if (!chunk.isObject) notAChunk(path, "not an object");
  if (!chunk.responseIsObject) notAChunk(path, "no object response");
  if (!chunk.total) notAChunk(path, "total is not a number");
  const std::int64_t t = truncate(*chunk.total);
  constexpr std::size_t room = http::SharedText::headRoom;
  // An empty ranking is answered with the whole chunk before from, data or perPage is looked at,
  // so even a page size of 0 gets a reply here.
  if (t == 0)
    return std::make_shared<const http::SharedText>(writeReply(chunk, work, nullptr, room));

  if (!chunk.from) notAChunk(path, "from is not a number");
  const std::int64_t f = truncate(*chunk.from);
  // Last entry of the page, counted from 0: with t 45 and perPage 20, start 40 gives end 44 and
  // count 5. A start equal to t gives count 0, an empty page that is still served; a start further
  // on makes count negative.
  const std::int64_t end = t < add(start, perPage) ? sub(t, 1) : sub(add(start, perPage), 1);
  Page page;
  page.count = add(sub(end, start), 1);
  if (page.count < 0) noSuchPage(path, "the page ends before it starts");
  if (page.count > 0) {
    if (!chunk.dataIsArray) notAChunk(path, "data is not an array");
    // Indices run from offset up by one, so the first and the count decide.
    page.offset = add(sub(start, f), 1);
    const auto size = static_cast<std::int64_t>(chunk.entries.size());
    // Comparing with size - offset, once offset is known to lie inside data, avoids a sum that
    // could overflow.
    if (page.offset < 0 || page.offset >= size || page.count > size - page.offset) {
      noSuchPage(path, "the page runs outside the chunk's data");
    }
  }
  // Must come before the division below; a page size of 0 can get this far because its count is 0
  // when t is positive.
  if (perPage == 0) noSuchPage(path, "page size 0");
  page.from = add(start, 1);
  page.to = add(end, 1);
  // Division rounded up: 45 entries by 20 is 64 / 20, so 3 pages.
  page.lastPage = div(sub(add(t, perPage), 1), perPage);
  page.perPage = perPage;
  return std::make_shared<const http::SharedText>(writeReply(chunk, work, &page, room));
}

}  // namespace

std::optional<std::string_view> loadJson(const std::string& path, std::string& storage) {
  std::error_code ec;
  const std::optional<std::size_t> length =
      readFileInto(path, storage, ec, simdjson::SIMDJSON_PADDING);
  // storage is longer than the file by the padding, so the view carries the true length; it holds
  // only until storage is next changed.
  if (length) return std::string_view(storage.data(), *length);
  console::out("file open error=" + console::printable(path) + "\n");
  // Only a file that is not there makes the ranking empty: a failure of the
  // machine says nothing about what the ranking holds.
  if (!isAbsence(ec)) throw http::Aborted(500, "cannot read " + path + ": " + ec.message());
  return std::nullopt;
}

http::SharedBody GetJson(const std::string& base, std::int64_t page, std::int64_t perPage) {
  const std::int64_t start = mul(sub(page, 1), perPage);
  const std::string path = chunkPath(base, start);
  Workspace& work = threadWorkspace();
  // However the request ends, a large chunk's room goes with it.
  const struct Trim {
    Workspace& work;
    ~Trim() { work.trim(); }
  } trim{work};
  const std::optional<std::string_view> bytes = loadJson(path, work.file);
  if (!bytes) {
    return cutPage(path, documents::emptyChunk, 0, start, perPage);
  }
  if (http::SharedBody kept = keptReply(work.kept, *bytes, start, perPage)) return kept;
  http::SharedBody reply = cutPage(path, *bytes, work.file.size() - bytes->size(), start, perPage);
  keepReply(work.kept, *bytes, start, perPage, reply);
  return reply;
}

http::SharedBody absentChunkReply(const std::string& base, std::int64_t page,
                                  std::int64_t perPage) {
  const std::int64_t start = mul(sub(page, 1), perPage);
  const std::string path = chunkPath(base, start);
  // The same line loadJson prints for a missing file, so both routes log alike.
  console::out("file open error=" + console::printable(path) + "\n");
  return cutPage(path, documents::emptyChunk, 0, start, perPage);
}

}  // namespace jhandler
