// A ranking chunk read into reply form: the texts of its members, and what
// paging needs of its response. Two readers fill it: a one-pass scanner for
// the plain text rankings are made of, and simdjson for everything else.
#pragma once
#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"
#include "jhandler/writer.hpp"

namespace jhandler {

// Of every name the last member counts, as the reply writes it.
struct Chunk {
  bool isObject = false;
  std::vector<Member> members;  // the root's; an object response's value is in response
  bool responseIsObject = false;
  std::vector<Member> response;  // the response's; "data" holds the whole array
  bool dataIsArray = false;
  std::vector<Text> entries;  // the items of data, one after another in the buffer
  std::optional<double> total, from;

  // As new, keeping the room of its lists.
  void clear();
  // Starts the response over: of two members "response" the last counts.
  void startResponse();
  // Adds a member to the response; total and from are read from their texts.
  void addResponseMember(const Member& member, const Buffer& buffer);
};

// A page reply kept with what it was made from: the chunk file's bytes and
// the page asked for, which alone decide it.
struct KeptReply {
  std::string bytes;
  std::int64_t start = 0, perPage = 0;
  http::SharedBody reply;  // shared with the replies that send it
  std::uint64_t lastUse = 0;
};

// The last page replies made on a thread. Clients ask for the same few pages
// again and again; comparing a file's bytes costs a fraction of reading them.
struct KeptReplies {
  static constexpr std::size_t count = 8;
  static constexpr std::size_t largestBytes = 256 * 1024;
  std::vector<KeptReply> replies;
  std::uint64_t clock = 0;
};

// The reply kept for these bytes and this page, if any.
http::SharedBody keptReply(KeptReplies& kept, std::string_view bytes, std::int64_t start,
                           std::int64_t perPage);
// Keeps a reply in place of the one used longest ago; small chunks only.
void keepReply(KeptReplies& kept, std::string_view bytes, std::int64_t start, std::int64_t perPage,
               http::SharedBody reply);

// Working memory of reading chunks, kept per thread: a fresh decoder alone
// costs more than reading a whole chunk. Each reading starts it over: nothing
// read for one reply is used for the next (the kept replies are found by the
// bytes they were read from).
struct Workspace {
  simdjson::dom::parser parser;
  Buffer buffer;                // texts written while reading
  std::vector<Member> members;  // members of the objects being read
  std::vector<Shape> shapes;    // per depth of nesting
  Scratch scratch;              // for writing decoded values
  std::string padded;           // input copied where it has no room past its end
  std::string file;             // the chunk file's bytes
  Chunk chunk;                  // what was read of them
  Shape replyShapes[2];         // of the reply's root and response
  KeptReplies kept;             // the last replies, by their chunk bytes and page

  // Empties everything a reading fills.
  void clear();
  // Gives back the room that a large chunk made any part take, once its
  // request is done, keeping what usual chunks need (a few tens of
  // kilobytes): a thread would otherwise hold several times the largest
  // chunk it ever read.
  void trim();
  static constexpr std::size_t keptRoom = 1 << 20;  // per part
};

Workspace& threadWorkspace();

// Reads bytes in one pass, when they are plain: valid UTF-8 without escapes
// in texts, integers, numbers that convert exactly, no deep nesting. false
// leaves them to decodeChunk, which decides what they are. At least spare
// bytes past the end of bytes may be read.
bool scanChunk(std::string_view bytes, std::size_t spare, Workspace& work, Chunk& chunk);

// Reads bytes with simdjson; false when they are not JSON.
bool decodeChunk(std::string_view bytes, std::size_t spare, Workspace& work, Chunk& chunk);

// The paging members that replace the response's own in a page reply.
struct Page {
  std::int64_t offset = 0;  // of the first entry in the chunk's data
  std::int64_t count = 0;
  std::int64_t from = 0, to = 0, lastPage = 0, perPage = 0;
};

// The reply: the chunk with its members sorted at every level and, when page
// is given, the response's paging members replaced by the page's. Writing a
// page reuses the chunk's texts: a chunk makes one page reply. The reply
// begins room bytes into the text; those before it are left for its user.
std::string writeReply(Chunk& chunk, Workspace& work, const Page* page, std::size_t room = 0);

}  // namespace jhandler
