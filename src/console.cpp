#include "console.hpp"

#include <cstdio>

namespace console {
namespace {
void write(std::FILE* stream, std::string_view text) {
  // One stdio call per text (stdio locks the stream for it) keeps lines of
  // concurrent callers whole.
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void out(std::string_view text) {
  write(stdout, text);
}
void err(std::string_view text) {
  write(stderr, text);
}
}  // namespace console
