// Content sniffing after the WHATWG MIME Sniffing standard, for replies that
// carry a body but name no type.
#pragma once
#include <string>
#include <string_view>

namespace websv {
// The Content-Type for a body with no type of its own, judged on its first 512
// bytes; a constant.
std::string_view sniffContentType(std::string_view body);
}  // namespace websv
