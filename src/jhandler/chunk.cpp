// Ranking chunks read through simdjson into reply form.
#include "jhandler/chunk.hpp"

#include <algorithm>
#include <charconv>

#include "jhandler/reader.hpp"

namespace jhandler {

namespace dom = simdjson::dom;

namespace {

// The double a number's reply text reads as; nullopt for other texts.
std::optional<double> numberValue(std::string_view text) {
  // The first character is checked because from_chars also reads "inf" and "nan". The text must
  // then be used up and fit a double: "1e999" gives nullopt.
  if (text.empty() || !(text[0] == '-' || (text[0] >= '0' && text[0] <= '9'))) return std::nullopt;
  double number;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), number);
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return number;
}

template <class Item>
void trimRoom(std::vector<Item>& items) {
  if (items.capacity() * sizeof(Item) > Workspace::keptRoom) std::vector<Item>().swap(items);
}

void trimRoom(std::string& text) {
  if (text.capacity() > Workspace::keptRoom) std::string().swap(text);
}

void trimRoom(Buffer& buffer) {
  if (buffer.capacity() > Workspace::keptRoom) buffer = Buffer();
}

// A shape goes whole, so that its parts stay in step.
void trimRoom(Shape& shape) {
  const std::size_t room = shape.names.capacity() * sizeof(std::string_view) +
                           shape.order.capacity() * sizeof(std::uint32_t) +
                           shape.written.capacity() + shape.ends.capacity() * sizeof(std::uint32_t);
  if (room > Workspace::keptRoom) shape = Shape();
}

}  // namespace

void Workspace::trim() {
  // A fresh parser takes room only when it parses.
  if (parser.capacity() > keptRoom) parser = simdjson::dom::parser();
  trimRoom(buffer);
  trimRoom(members);
  for (Shape& shape : shapes) trimRoom(shape);
  trimRoom(scratch.members);
  for (Shape& shape : scratch.shapes) trimRoom(shape);
  trimRoom(padded);
  trimRoom(file);
  trimRoom(chunk.members);
  trimRoom(chunk.response);
  trimRoom(chunk.entries);
  for (Shape& shape : replyShapes) trimRoom(shape);
}

// Emptying the buffer makes stale the positions held by a Chunk decoded earlier with this
// workspace, so that chunk must be finished with first.
void Workspace::clear() {
  buffer.clear();
  members.clear();
  // Shapes point into the last input, which may be gone.
  for (Shape& shape : shapes) forgetShape(shape);
  for (Shape& shape : scratch.shapes) forgetShape(shape);
  for (Shape& shape : replyShapes) forgetShape(shape);
  scratch.members.clear();
  scratch.depth = 0;
}

void Chunk::clear() {
  isObject = responseIsObject = dataIsArray = false;
  members.clear();
  response.clear();
  entries.clear();
  total = from = std::nullopt;
}

// Run for each response object, so when the input repeats "response" nothing of the earlier object
// is left in the later one.
void Chunk::startResponse() {
  response.clear();
  entries.clear();
  dataIsArray = false;
  total = from = std::nullopt;
}

// The value must already stand in buffer. Of repeated members the last decides: a "total" that is
// not a number takes back an earlier one.
void Chunk::addResponseMember(const Member& member, const Buffer& buffer) {
  const std::string_view text(member.value.data(buffer), member.value.size);
  if (member.name == "total") total = numberValue(text);
  if (member.name == "from") from = numberValue(text);
  response.push_back(member);
}

// A hit also writes, to lastUse and the clock, so even a lookup needs exclusive use of kept. The
// two numbers are compared first, sparing most of the byte comparisons.
http::SharedBody keptReply(KeptReplies& kept, std::string_view bytes, std::int64_t start,
                           std::int64_t perPage) {
  for (KeptReply& k : kept.replies) {
    if (k.start == start && k.perPage == perPage && k.bytes == bytes) {
      k.lastUse = ++kept.clock;
      return k.reply;
    }
  }
  return nullptr;
}

// Does not look for an equal entry, so it is meant to follow a keptReply that found nothing. Once
// the store is full, the entry unused for longest is overwritten; its reply lives on while others
// still hold it.
void keepReply(KeptReplies& kept, std::string_view bytes, std::int64_t start, std::int64_t perPage,
               http::SharedBody reply) {
  if (bytes.size() > KeptReplies::largestBytes) return;
  KeptReply* slot = nullptr;
  if (kept.replies.size() < KeptReplies::count) {
    slot = &kept.replies.emplace_back();
  } else {
    slot = &*std::min_element(
        kept.replies.begin(), kept.replies.end(),
        [](const KeptReply& a, const KeptReply& b) { return a.lastUse < b.lastUse; });
  }
  slot->bytes.assign(bytes);
  slot->start = start;
  slot->perPage = perPage;
  slot->reply = std::move(reply);
  slot->lastUse = ++kept.clock;
}

// Each thread reuses its own workspace, so no lock is needed, but a second decode on the same
// thread invalidates the first one's texts.
Workspace& threadWorkspace() {
  thread_local Workspace work;
  return work;
}

namespace {

// value written at the end of the buffer.
Text decodedText(dom::element value, Workspace& work, std::size_t depth) {
  // The start is kept as a position, not a pointer, because the buffer may move as it grows.
  const std::size_t at = work.buffer.size();
  {
    Output out(work.buffer);
    work.scratch.depth = depth;
    writeValue(out, value, work.scratch);
  }
  return bufferText(work.buffer, at);
}

// The items of array written one after another, recorded in entries.
Text decodedArray(dom::array array, Workspace& work, std::vector<Text>& entries) {
  const std::size_t at = work.buffer.size();
  bool first = true;
  {
    // Each Output here is ended before decodedText opens its own on the same buffer. For [7,8]
    // written from position 0, the entries are at 1 and 3, with the comma at 2 and the closing
    // bracket at 4; writeReply relies on this one-byte spacing.
    Output out(work.buffer);
    out.reserve(1);
    out.put('[');
  }
  for (dom::element item : array) {
    if (!first) {
      Output out(work.buffer);
      out.reserve(1);
      out.put(',');
    }
    first = false;
    // The last argument is the nesting depth already reached: root members are decoded at 1,
    // response members at 2 and the items of data at 3.
    entries.push_back(decodedText(item, work, 3));
  }
  {
    Output out(work.buffer);
    out.reserve(1);
    out.put(']');
  }
  return bufferText(work.buffer, at);
}

void decodeResponse(dom::object response, Workspace& work, Chunk& chunk) {
  chunk.startResponse();
  for (dom::key_value_pair pair : response) {
    Member member{pair.key, {}};
    dom::array array;
    if (pair.key == "data") {
      chunk.dataIsArray = pair.value.get_array().get(array) == simdjson::SUCCESS;
      // A repeated "data" array replaces the earlier one's entries instead of adding to them.
      if (chunk.dataIsArray) chunk.entries.clear();
    }
    member.value = pair.key == "data" && chunk.dataIsArray
                       ? decodedArray(array, work, chunk.entries)
                       : decodedText(pair.value, work, 2);
    chunk.addResponseMember(member, work.buffer);
  }
}

// Appends the object of members with its members sorted by name; the value
// of the member named special, if any, comes from writeSpecial.
template <class WriteSpecial>
void appendObject(std::string& out, const Buffer& buffer, const std::vector<Member>& members,
                  Shape& shape, std::optional<std::string_view> special,
                  WriteSpecial writeSpecial) {
  // The shape holds everything but the values: order lists indices into members, and written holds
  // the text before each value, piece k ending at ends[k]. Members b, a give order 1, 0, written
  // "a":,"b": and ends 4, 9. The loop runs over order, not members, so a replaced duplicate is not
  // written.
  fitShape(shape, members.size(), [&](std::size_t i) { return members[i].name; });
  out += '{';
  std::uint32_t start = 0;
  for (std::size_t k = 0; k < shape.order.size(); ++k) {
    const std::uint32_t end = shape.ends[k];
    out.append(shape.written.data() + start, end - start);
    start = end;
    const Member& member = members[shape.order[k]];
    // An empty special equals no name, so writeSpecial is then never called.
    if (member.name == special) {
      writeSpecial();
    } else {
      out.append(member.value.data(buffer), member.value.size);
    }
  }
  out += '}';
}

Text integerText(Buffer& buffer, std::int64_t value) {
  const std::size_t at = buffer.size();
  {
    Output out(buffer);
    writeInteger(out, value);
  }
  return bufferText(buffer, at);
}

}  // namespace

// False means the input is too large or not valid JSON; valid JSON that is no object returns true
// with isObject false. Members are appended, so chunk has to come in cleared. Their names point
// into the parser's document and last only until work.parser parses again.
bool decodeChunk(std::string_view bytes, std::size_t spare, Workspace& work, Chunk& chunk) {
  if (bytes.size() >= largestInput) return false;
  const std::optional<dom::element> document = parseJson(work.parser, bytes, spare);
  if (!document) return false;
  // Done only after a successful parse, so refused input leaves the workspace's buffer as it was.
  work.clear();
  dom::object root;
  chunk.isObject = document->get_object().get(root) == simdjson::SUCCESS;
  if (!chunk.isObject) return true;
  for (dom::key_value_pair pair : root) {
    Member member{pair.key, {}};
    dom::object response;
    if (pair.key == "response") {
      chunk.responseIsObject = pair.value.get_object().get(response) == simdjson::SUCCESS;
    }
    if (pair.key == "response" && chunk.responseIsObject) {
      decodeResponse(response, work, chunk);
    } else {
      member.value = decodedText(pair.value, work, 1);
    }
    // A response object is recorded with an empty value: its contents are in chunk.response, and
    // writeReply writes them in its place.
    chunk.members.push_back(member);
  }
  return true;
}

// With a page this changes both chunk and buffer, so a decoded chunk serves one reply. The page
// must lie within chunk.entries, as nothing is checked here. The "response" member is written as
// an object from chunk.response, whatever the input held.
std::string writeReply(Chunk& chunk, Workspace& work, const Page* page, std::size_t room) {
  Buffer& buffer = work.buffer;
  std::vector<Member>& response = chunk.response;
  if (page) {
    // Added last, the page's members replace the response's own.
    Text data{"[]", 0, 2};
    if (page->count != 0) {
      // The entries lie one after another in the array's text, each after a
      // separator and before one: those around the page become its brackets.
      const Text& first = chunk.entries[static_cast<std::size_t>(page->offset)];
      const Text& last = chunk.entries[static_cast<std::size_t>(page->offset + page->count - 1)];
      // For [7,8] with offset 1 and count 1, the comma at 2 becomes the opening bracket and the
      // text is the 3 bytes [8] from position 2. No entry is copied.
      buffer.data()[first.at - 1] = '[';
      buffer.data()[last.at + last.size] = ']';
      data = {nullptr, first.at - 1, last.at + last.size + 1 - (first.at - 1)};
    }
    response.push_back({"data", data});
    // integerText appends to the same buffer and may move it; data stays valid because it holds a
    // position.
    response.push_back({"from", integerText(buffer, page->from)});
    response.push_back({"lastPage", integerText(buffer, page->lastPage)});
    response.push_back({"perPage", integerText(buffer, page->perPage)});
    response.push_back({"to", integerText(buffer, page->to)});
  }
  std::string out;
  out.reserve(room + buffer.size() + 256);
  // The first room bytes are left for the caller to fill, as SharedText needs for a reply's head.
  out.resize(room);
  // The inner object is written while the outer loop is still reading its shape, so each needs a
  // shape of its own.
  appendObject(out, buffer, chunk.members, work.replyShapes[0], "response", [&] {
    appendObject(out, buffer, response, work.replyShapes[1], std::nullopt, [] {});
  });
  return out;
}

}  // namespace jhandler
