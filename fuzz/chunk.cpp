// The two chunk readers: wherever the scanner takes a document, its reply is
// the decoder's byte for byte; every reply reads back as itself; fresh and
// long-used working memory give the same.
#include "jhandler/chunk.hpp"

#include <simdjson.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"

namespace {

using namespace jhandler;
using fuzz::require;

// The bytes in an allocation of exactly their size plus spare, so that the
// sanitizer reports any read past the room a reader was promised.
class Input {
 public:
  Input(std::string_view bytes, std::size_t spare)
      : storage_(new char[bytes.size() + spare]), size_(bytes.size()), spare_(spare) {
    if (!bytes.empty()) std::memcpy(storage_.get(), bytes.data(), bytes.size());
    std::memset(storage_.get() + size_, ' ', spare);
  }
  std::string_view bytes() const { return {storage_.get(), size_}; }
  std::size_t spare() const { return spare_; }

 private:
  std::unique_ptr<char[]> storage_;
  std::size_t size_;
  std::size_t spare_;
};

using Reader = bool (*)(std::string_view, std::size_t, Workspace&, Chunk&);

// The reply a reader makes of the input, or nullopt where it declines.
std::optional<std::string> reply(Reader read, const Input& input, Workspace& work) {
  Chunk& chunk = work.chunk;
  chunk.clear();
  if (!read(input.bytes(), input.spare(), work, chunk)) return std::nullopt;
  return writeReply(chunk, work, nullptr);
}

// The reply with fresh working memory, whose lists grow (and move) while it
// is read, which must be the reply of the thread's long-used one.
std::optional<std::string> replyBothWays(Reader read, const Input& input) {
  const auto fresh = std::make_unique<Workspace>();
  std::optional<std::string> first = reply(read, input, *fresh);
  std::optional<std::string> again = reply(read, input, threadWorkspace());
  require(first == again, "fresh and long-used working memory give the same reply", input.bytes());
  return first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Without spare room the scanner copies the input; with a file's padding
  // it reads in place.
  const Input bare(bytes, 0);
  const Input padded(bytes, simdjson::SIMDJSON_PADDING);

  const std::optional<std::string> decoded = replyBothWays(decodeChunk, bare);
  require(replyBothWays(decodeChunk, padded) == decoded, "the padding changes nothing", bytes);
  for (const Input* input : {&bare, &padded}) {
    const std::optional<std::string> scanned = replyBothWays(scanChunk, *input);
    if (scanned) require(scanned == decoded, "the scanner's reply is the decoder's", bytes);
  }
  if (!decoded) return 0;

  // The canonical form is a fixed point of both readers.
  const Input again(*decoded, simdjson::SIMDJSON_PADDING);
  require(replyBothWays(decodeChunk, again) == decoded, "the decoder reads a reply as itself",
          *decoded);
  const std::optional<std::string> rescanned = replyBothWays(scanChunk, again);
  if (rescanned) require(rescanned == decoded, "the scanner reads a reply as itself", *decoded);
  return 0;
}
