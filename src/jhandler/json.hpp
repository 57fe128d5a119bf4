// The ranking store: chunk files of 100 entries, cut into pages of any size.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace jhandler {

// The bytes of the chunk file at path, read into storage with room for the
// readers to read past their end. A file that cannot be read prints "file
// open error=" and its path; when it is not there the result is nullopt (the
// empty ranking stands for it), any other failure throws http::Aborted 500.
std::optional<std::string_view> loadJson(const std::string& path, std::string& storage);

// The reply text for page (counting from 1) of perPage entries of the ranking
// whose chunk files are base + "_" + n + ".json". Throws http::Aborted: 500
// when the chunk file is there but cannot be read or is not a ranking chunk,
// 400 when the page cannot be cut from it (it runs past the chunk, ends
// before it starts, or perPage is 0). A reply asked again while this thread
// keeps it is the kept one itself, not a copy.
http::SharedBody GetJson(const std::string& base, std::int64_t page, std::int64_t perPage);

// What GetJson answers when the chunk file of the page is absent, without
// looking for it: for keys that must not reach the file system.
http::SharedBody absentChunkReply(const std::string& base, std::int64_t page, std::int64_t perPage);

}  // namespace jhandler
