#include "jhandler/json.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "console.hpp"
#include "fileio.hpp"
#include "jhandler/reader.hpp"
#include "jhandler/writer.hpp"
#include "websv/documents.hpp"
#include "websv/http.hpp"

namespace jhandler {

namespace dom = simdjson::dom;

namespace {

constexpr std::int64_t chunkSize = 100;

// Paging arithmetic wraps on overflow, as two's-complement hardware does.
std::int64_t add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t sub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}
std::int64_t mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
std::int64_t div(std::int64_t a, std::int64_t b) {
  return b == -1 ? sub(0, a) : a / b;
}

// The member of object named name that counts: the last one given.
std::optional<dom::element> member(dom::object object, std::string_view name) {
  std::optional<dom::element> found;
  for (dom::key_value_pair pair : object) {
    if (pair.key == name) found = pair.value;
  }
  return found;
}

std::optional<double> number(std::optional<dom::element> value) {
  if (!value) return std::nullopt;
  switch (value->type()) {
    case dom::element_type::INT64:
      return static_cast<double>(value->get_int64().value_unsafe());
    case dom::element_type::UINT64:
      return static_cast<double>(value->get_uint64().value_unsafe());
    case dom::element_type::DOUBLE:
      return value->get_double().value_unsafe();
    default:
      return std::nullopt;
  }
}

// Truncation toward zero; values beyond the 64-bit range stop at its ends.
std::int64_t truncate(double value) {
  constexpr double limit = 0x1p63;
  if (value >= limit) return std::numeric_limits<std::int64_t>::max();
  if (value < -limit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

[[noreturn]] void notAChunk(const std::string& path, const std::string& why) {
  throw websv::Aborted(500, path + " is not a ranking chunk: " + why);
}
[[noreturn]] void noSuchPage(const std::string& path, const std::string& why) {
  throw websv::Aborted(400, "page not served from " + path + ": " + why);
}

// The page cut from one chunk: its entries and its rewritten paging members.
struct Page {
  dom::array data;
  std::int64_t offset = 0;
  std::int64_t count = 0;
  std::int64_t from = 0, to = 0, lastPage = 0, perPage = 0;
};

// Writes response with the members of page in place of its own.
void writePagedResponse(Output& out, dom::object response, const Page& page, Scratch& scratch) {
  std::vector<Member> members;
  sortedMembers(response, members);
  struct Rewritten {
    std::string_view name;
    std::int64_t value;
  };
  // In byte order of their names, as the output wants them.
  const Rewritten rewritten[] = {{"data", 0},
                                 {"from", page.from},
                                 {"lastPage", page.lastPage},
                                 {"perPage", page.perPage},
                                 {"to", page.to}};
  auto own = members.begin();
  bool first = true;
  const auto separate = [&](std::string_view name) {
    out.reserve(1);
    if (!first) out.put(',');
    first = false;
    writeValidString(out, name);
    out.reserve(1);
    out.put(':');
  };
  // Writes the response's own members that sort before name (all that are
  // left when there is none) and drops its member of that name.
  const auto writeOwnBefore = [&](std::optional<std::string_view> name) {
    for (; own != members.end() && (!name || own->name < *name); ++own) {
      separate(own->name);
      writeValue(out, own->value, scratch);
    }
    if (own != members.end() && own->name == name) ++own;
  };
  out.reserve(1);
  out.put('{');
  for (const Rewritten& r : rewritten) {
    writeOwnBefore(r.name);
    separate(r.name);
    if (r.name != "data") {
      writeInteger(out, r.value);
      continue;
    }
    out.reserve(1);
    out.put('[');
    auto item = page.data.begin();
    for (std::int64_t i = 0; i < page.offset; ++i) ++item;
    for (std::int64_t i = 0; i < page.count; ++i, ++item) {
      if (i != 0) {
        out.reserve(1);
        out.put(',');
      }
      writeValue(out, *item, scratch);
    }
    out.reserve(1);
    out.put(']');
  }
  writeOwnBefore(std::nullopt);
  out.reserve(1);
  out.put('}');
}

// Writes the chunk document with its response replaced by the page.
void writePaged(Output& out, dom::object document, const Page& page) {
  Scratch scratch;
  std::vector<Member> members;
  sortedMembers(document, members);
  out.reserve(1);
  out.put('{');
  for (std::size_t i = 0; i < members.size(); ++i) {
    out.reserve(1);
    if (i != 0) out.put(',');
    writeValidString(out, members[i].name);
    out.reserve(1);
    out.put(':');
    if (members[i].name == "response") {
      writePagedResponse(out, members[i].value.get_object().value_unsafe(), page, scratch);
    } else {
      writeValue(out, members[i].value, scratch);
    }
  }
  out.reserve(1);
  out.put('}');
}

std::string chunkPath(const std::string& base, std::int64_t start) {
  return base + "_" + std::to_string(add(start / chunkSize, 1)) + ".json";
}

std::string cutPage(const std::string& path, std::optional<dom::element> document,
                    std::int64_t start, std::int64_t perPage) {
  if (!document) notAChunk(path, "not JSON");
  dom::object root;
  if (document->get_object().get(root)) notAChunk(path, "not an object");
  dom::object response;
  auto responseValue = member(root, "response");
  if (!responseValue || responseValue->get_object().get(response)) {
    notAChunk(path, "no object response");
  }
  auto total = number(member(response, "total"));
  if (!total) notAChunk(path, "total is not a number");
  const std::int64_t t = truncate(*total);
  if (t == 0) return serialise(*document);

  auto from = number(member(response, "from"));
  if (!from) notAChunk(path, "from is not a number");
  const std::int64_t f = truncate(*from);
  const std::int64_t end = t < add(start, perPage) ? sub(t, 1) : sub(add(start, perPage), 1);
  Page page;
  page.count = add(sub(end, start), 1);
  if (page.count < 0) noSuchPage(path, "the page ends before it starts");
  if (page.count > 0) {
    auto data = member(response, "data");
    if (!data || data->get_array().get(page.data)) notAChunk(path, "data is not an array");
    // Indices run from offset up by one, so the first and the count decide.
    page.offset = add(sub(start, f), 1);
    const auto size = static_cast<std::int64_t>(page.data.size());
    if (page.offset < 0 || page.offset >= size || page.count > size - page.offset) {
      noSuchPage(path, "the page runs outside the chunk's data");
    }
  }
  if (perPage == 0) noSuchPage(path, "page size 0");
  page.from = add(start, 1);
  page.to = add(end, 1);
  page.lastPage = div(sub(add(t, perPage), 1), perPage);
  page.perPage = perPage;
  std::string text;
  {
    Output out(text, 64 * 1024);
    writePaged(out, root, page);
  }
  return text;
}

// Working memory of the decoder, kept per thread: a fresh one costs more than
// the decoding itself (hundreds of kilobytes of new pages for every call).
// Each call overwrites it completely, so no data outlives a call.
simdjson::dom::parser& threadParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// The document that stands for a chunk file that cannot be read.
std::optional<dom::element> missingChunk(const std::string& path, dom::parser& parser) {
  console::out("file open error=" + path + "\n");
  return parseJson(parser, websv::emptyChunk);
}

}  // namespace

std::optional<dom::element> loadJson(const std::string& path, dom::parser& parser) {
  std::error_code ec;
  std::optional<std::string> bytes = readWholeFile(path, ec, simdjson::SIMDJSON_PADDING);
  if (!bytes) return missingChunk(path, parser);
  return parseJson(parser, *bytes, bytes->capacity() - bytes->size());
}

std::string GetJson(const std::string& base, std::int64_t page, std::int64_t perPage) {
  const std::int64_t start = mul(sub(page, 1), perPage);
  const std::string path = chunkPath(base, start);
  return cutPage(path, loadJson(path, threadParser()), start, perPage);
}

std::string absentChunkReply(const std::string& base, std::int64_t page, std::int64_t perPage) {
  const std::int64_t start = mul(sub(page, 1), perPage);
  const std::string path = chunkPath(base, start);
  return cutPage(path, missingChunk(path, threadParser()), start, perPage);
}

}  // namespace jhandler
