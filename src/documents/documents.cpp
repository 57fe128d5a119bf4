// The built-in documents, looked up by name in the embedded assets.
#include "documents/documents.hpp"

#include "embedded_assets.hpp"

namespace documents {
// The extern declarations in the header give these constants external linkage; const alone would
// keep them local to this file. With constinit an initialiser that needs run-time code does not
// compile, so static objects elsewhere can read these views during their own start-up.
constinit const std::string_view pageShell = embedded::page_shell_html;
constinit const std::string_view redirectPage = embedded::redirect_html;
constinit const std::string_view stylesheet = embedded::main_css;
constinit const std::string_view rankingCatalogue = embedded::ranking_catalogue_json;
constinit const std::string_view characterCatalogue = embedded::character_catalogue_json;
// A view holds only a pointer and a length: the embedded bytes are not copied here and must
// outlive every use.
constinit const std::string_view acceptTermsReply = embedded::replies_accept_terms_json;
constinit const std::string_view envReply = embedded::replies_env_json;
constinit const std::string_view languageReply = embedded::replies_language_json;
constinit const std::string_view okReply = embedded::replies_ok_json;
constinit const std::string_view errorCountReply = embedded::replies_error_count_json;
constinit const std::string_view codeNotFoundReply = embedded::replies_code_not_found_json;
constinit const std::string_view emptyListReply = embedded::replies_empty_list_json;
constinit const std::string_view emptyObjectReply = embedded::replies_empty_object_json;
constinit const std::string_view noScoreReply = embedded::replies_no_score_json;
constinit const std::string_view emptyChunk = embedded::replies_empty_chunk_json;
}  // namespace documents
