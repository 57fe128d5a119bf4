#include "websv/proxy.hpp"

#include "websv/handler.hpp"

namespace websv {
void cacheRow(Reply& w, const Request& r, const std::string&) {
  cacheMiss(w, r, std::string_view(r.path).substr(13));
}
}  // namespace websv
