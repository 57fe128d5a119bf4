// Page cutting: GetJson on fuzzed chunk bytes with a fuzzed page and page
// size either aborts with the status the chunk and the page call for, or
// answers the page: the chunk's members as they were, the counted entries
// of its data and paging members that follow from the arithmetic.
#include <fuzzer/FuzzedDataProvider.h>
#include <simdjson.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "check.hpp"
#include "http/message.hpp"
#include "jhandler/chunk.hpp"
#include "jhandler/json.hpp"

namespace {

using namespace jhandler;
using fuzz::require;
namespace fs = std::filesystem;

fs::path directory;

// Wraps as the paging arithmetic does: modulo 2^64.
std::int64_t wrap(__int128 value) {
  return static_cast<std::int64_t>(
      static_cast<std::uint64_t>(static_cast<unsigned __int128>(value)));
}

// Where the page starts in the ranking, counting from 0.
std::int64_t pageStart(std::int64_t pageNumber, std::int64_t perPage) {
  return wrap((__int128{pageNumber} - 1) * perPage);
}

std::int64_t truncated(double value) {
  if (value >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (value < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

// Mostly small numbers and the page sizes clients use, sometimes any.
std::int64_t pagingNumber(FuzzedDataProvider& in) {
  static constexpr std::int64_t sizes[] = {0, 1, 3, 5, 10, 20, 25, 50, 99, 100, 101, 1000};
  const auto kind = in.ConsumeIntegral<std::uint8_t>();
  if (kind < 128) return in.ConsumeIntegralInRange<std::int64_t>(-2, 25);
  if (kind < 224) return in.PickValueInArray(sizes);
  return in.ConsumeIntegral<std::int64_t>();
}

// Members by name, the last of a name counting, with their reply texts.
using Members = std::map<std::string, std::string, std::less<>>;
Members byName(const std::vector<Member>& members, const Buffer& buffer) {
  Members out;
  for (const Member& m : members)
    out[std::string(m.name)] = std::string(m.value.data(buffer), m.value.size);
  return out;
}

struct Expected {
  int status = 200;
  std::optional<Page> page;  // none: the whole chunk is the reply
};

// What the page calls for, checked in the server's order; the arithmetic is
// exact, then wrapped to 64 bits as the server's wraps.
Expected expect(const Chunk& chunk, std::int64_t pageNumber, std::int64_t perPage) {
  if (!chunk.isObject || !chunk.responseIsObject || !chunk.total) return {500, {}};
  const std::int64_t total = truncated(*chunk.total);
  if (total == 0) return {200, {}};
  if (!chunk.from) return {500, {}};
  Page page;
  const std::int64_t start = pageStart(pageNumber, perPage);
  const std::int64_t pageEnd = wrap(__int128{start} + perPage);
  page.from = wrap(__int128{start} + 1);
  page.to = std::min(total, pageEnd);
  page.count = wrap(__int128{page.to} - start);
  if (page.count < 0) return {400, {}};
  const auto size = static_cast<std::int64_t>(chunk.entries.size());
  if (page.count > 0) {
    if (!chunk.dataIsArray) return {500, {}};
    page.offset = wrap(__int128{start} - truncated(*chunk.from) + 1);
    if (page.offset < 0 || page.offset + __int128{page.count} > size) return {400, {}};
  }
  if (perPage == 0) return {400, {}};
  const std::int64_t numerator = wrap(__int128{total} + perPage - 1);
  page.lastPage = perPage == -1 ? wrap(-__int128{numerator}) : numerator / perPage;
  page.perPage = perPage;
  return {200, page};
}

void checkPage(const Chunk& source, const Buffer& sourceBuffer, const Page& page,
               const std::string& reply) {
  Workspace work;
  Chunk& read = work.chunk;
  require(decodeChunk(reply, 0, work, read) && read.isObject && read.responseIsObject,
          "a page reply is a chunk", reply);
  Members root = byName(source.members, sourceBuffer);
  Members readRoot = byName(read.members, work.buffer);
  root.erase("response");
  readRoot.erase("response");
  require(root == readRoot, "the page keeps the chunk's other members", reply);

  Members response = byName(source.response, sourceBuffer);
  std::string data = "[";
  for (std::int64_t i = page.offset; i < page.offset + page.count; ++i) {
    const Text& entry = source.entries[static_cast<std::size_t>(i)];
    if (i != page.offset) data += ',';
    data.append(entry.data(sourceBuffer), entry.size);
  }
  response["data"] = data + "]";
  // The paging members are 64-bit integers, which a reader of doubles would
  // round: they are read as integers below.
  const std::pair<const char*, std::int64_t> paging[] = {
      {"from", page.from}, {"to", page.to}, {"lastPage", page.lastPage}, {"perPage", page.perPage}};
  Members readResponse = byName(read.response, work.buffer);
  for (const auto& [name, value] : paging) {
    response.erase(name);
    readResponse.erase(name);
  }
  require(readResponse == response, "the page holds the counted entries and the other members",
          reply);

  // On demand, simdjson reads only the values asked for: the texts and
  // numbers of the entries stay unread, whatever their range.
  simdjson::ondemand::parser parser;
  const simdjson::padded_string padded(reply);
  simdjson::ondemand::document document;
  require(parser.iterate(padded).get(document) == simdjson::SUCCESS, "a page reply is JSON", reply);
  for (const auto& [name, value] : paging) {
    std::int64_t written = 0;
    require(document["response"][name].get_int64().get(written) == simdjson::SUCCESS &&
                written == value,
            "the paging members follow from the arithmetic", reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  directory = fs::temp_directory_path() / ("lumetra-fuzz-page-" + std::to_string(getpid()));
  fs::create_directories(directory);
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::int64_t pageNumber = pagingNumber(in);
  const std::int64_t perPage = pagingNumber(in);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  // The chunk file GetJson reads for the page.
  const std::string base = (directory / "r").string();
  const std::int64_t start = pageStart(pageNumber, perPage);
  const fs::path file = base + "_" + std::to_string(wrap(__int128{start / 100} + 1)) + ".json";
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

  // Asked twice: the second reply may be the one kept from the first.
  int status = 200, again = 200;
  std::string reply, second;
  try {
    reply = GetJson(base, pageNumber, perPage)->body();
  } catch (const http::Aborted& aborted) {
    status = aborted.status;
  }
  try {
    second = GetJson(base, pageNumber, perPage)->body();
  } catch (const http::Aborted& aborted) {
    again = aborted.status;
  }
  fs::remove(file);
  require(again == status && second == reply, "a page asked again is answered the same", second);

  const auto source = std::make_unique<Workspace>();
  Chunk& chunk = source->chunk;
  if (!decodeChunk(bytes, 0, *source, chunk)) chunk.clear();
  const Expected expected = expect(chunk, pageNumber, perPage);
  require(status == expected.status, "the status the chunk and the page call for",
          std::to_string(status) + " for " + std::to_string(expected.status));
  if (status != 200) return 0;
  if (!expected.page) {
    require(reply == writeReply(chunk, *source, nullptr), "an empty ranking answers its chunk",
            reply);
    return 0;
  }
  checkPage(chunk, source->buffer, *expected.page, reply);
  return 0;
}
