// The documents built into the program. Each is the exact content of a file
// under assets/, embedded at build time.
#pragma once
#include <string_view>

namespace documents {
extern const std::string_view pageShell;
extern const std::string_view redirectPage;
extern const std::string_view stylesheet;
extern const std::string_view rankingCatalogue;
extern const std::string_view characterCatalogue;
extern const std::string_view acceptTermsReply;
extern const std::string_view envReply;
extern const std::string_view languageReply;
extern const std::string_view okReply;
extern const std::string_view errorCountReply;
extern const std::string_view codeNotFoundReply;
extern const std::string_view emptyListReply;
extern const std::string_view emptyObjectReply;
extern const std::string_view noScoreReply;
extern const std::string_view emptyChunk;
}  // namespace documents
