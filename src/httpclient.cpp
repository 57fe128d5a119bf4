/*
 * Performs one blocking GET through libcurl and hands the response to the caller's receiver as it
 * arrives. get makes a fresh handle for each call and points both libcurl callbacks at one
 * Transfer on its stack. onHeader gathers what it needs from the header lines and calls the
 * receiver's head at the blank line ending the final response's head; onBody passes nothing on
 * before that. A receiver's error is kept in the Transfer while the callback returns 0 to make
 * libcurl abort, and get then returns that error instead of libcurl's.
 */
#include "httpclient.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace httpclient {
namespace {

// hasLocation, coded and length describe the response being read and start afresh at each status
// line; headDone, once set, stays set for the rest of the transfer.
struct Transfer {
  CURL* curl;
  const Receiver& receiver;
  Error stopped;  // the receiver's error that ended the transfer
  bool headDone = false;
  bool hasLocation = false;
  bool coded = false;
  std::int64_t length = -1;
};

std::string_view trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Only name is lowered, so wanted must be given in lower case.
bool namedAs(std::string_view name, std::string_view wanted) {
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted[i]) return false;
  }
  return true;
}

// The whole value must be one non-negative number: an empty, overflowing or repeated one ("12,
// 12") counts as no length.
std::int64_t parseLength(std::string_view value) {
  std::int64_t length = -1;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size() || length < 0) return -1;
  return length;
}

// The final response is the first one that libcurl neither skips (1xx) nor
// follows (3xx with a Location).
bool isFinal(long status, bool hasLocation) {
  // A 302 with a Location is passed over, while a 304 without one is final.
  return status >= 200 && !(status >= 300 && status < 400 && hasLocation);
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t total = size * count;
  if (t->headDone) return total;  // trailers of a chunked body
  std::string_view line(data, total);
  // A new response begins. Without this reset, a redirect's length or coding could be reported for
  // the page it leads to.
  if (line.starts_with("HTTP/")) {
    t->hasLocation = false;
    t->coded = false;
    t->length = -1;
    return total;
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!isFinal(status, t->hasLocation)) return total;
    t->headDone = true;
    // For a coded body Content-Length counts the compressed bytes, but the receiver gets decoded
    // ones, so no length is given.
    t->stopped = t->receiver.head(Head{status, t->coded ? -1 : t->length});
    return t->stopped ? 0 : total;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  if (namedAs(name, "content-length")) t->length = parseLength(value);
  if (namedAs(name, "content-encoding")) t->coded = !value.empty() && !namedAs(value, "identity");
  if (namedAs(name, "location")) t->hasLocation = true;
  return total;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t total = size * count;
  // Returning total tells libcurl the bytes were taken; any other count would abort the transfer.
  if (!t->headDone || total == 0) return total;
  t->stopped = t->receiver.body(std::string_view(data, total));
  return t->stopped ? 0 : total;
}

}  // namespace

Error get(const std::string& url, const Receiver& receiver, const Limits& limits) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::string("cannot start an HTTP client");
  Transfer transfer{curl.get(), receiver, std::nullopt};
  char message[CURL_ERROR_SIZE] = "";
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 32768L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  // Less than a byte a second over the whole stall time: nothing arrives.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  // Keeps libcurl from using signals for its timeouts, which is needed when several threads make
  // transfers.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Keeps a proxy's answer to CONNECT out of onHeader, which could otherwise take it for the
  // server's head.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#ifdef _WIN32
  // Windows has no CA file for OpenSSL to read: the servers are checked
  // against the system's certificate store instead.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  CURLcode result = curl_easy_perform(c);
  // Checked before result: after a receiver's error libcurl reports only a failed write, which
  // would hide the real cause.
  if (transfer.stopped) return transfer.stopped;
  if (result != CURLE_OK) return message[0] ? std::string(message) : curl_easy_strerror(result);
  return std::nullopt;
}

}  // namespace httpclient
