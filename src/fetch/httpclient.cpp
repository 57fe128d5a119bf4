// Mirror transfers with libcurl: blocking downloads, and resource fetches on one transfer thread.
#include "fetch/httpclient.hpp"

#include <curl/curl.h>
#include <zlib.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#endif
#ifdef __linux__
#include <dirent.h>
#endif

#include <charconv>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/console.hpp"
#include "base/failure.hpp"

namespace httpclient {
namespace {

constexpr std::size_t pieceSize = 32768;

// One GET: its handle, where its response goes, and the decoding of its body.
// Never moves once made, as zlib's state points back at its stream.
struct Transfer {
  explicit Transfer(Receiver receiver) : receiver(std::move(receiver)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (inflating) inflateEnd(&zlib);
    if (curl) curl_easy_cleanup(curl);
  }

  CURL* curl = nullptr;
  Receiver receiver;
  std::function<void(Error)> done;  // for a transfer run by start()
  Error stopped;  // what ended the transfer here: the receiver, or a body that does not decode
  bool headDone = false;
  bool hasLocation = false;
  std::string coding;  // the Content-Encoding of the response being read
  std::int64_t length = -1;
  z_stream zlib{};
  bool inflating = false;
  bool ended = false;  // the gzip member read last is complete, trailer checked
  char message[CURL_ERROR_SIZE] = "";
};

std::string_view trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool namedAs(std::string_view name, std::string_view wanted) {
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted[i]) return false;
  }
  return true;
}

std::int64_t parseLength(std::string_view value) {
  std::int64_t length = -1;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size() || length < 0) return -1;
  return length;
}

// The final response is the first one that libcurl neither skips (1xx) nor
// follows (3xx with a Location).
bool isFinal(long status, bool hasLocation) {
  return status >= 200 && !(status >= 300 && status < 400 && hasLocation);
}

// Runs a callback of the caller's from inside libcurl, which no exception may
// cross: one becomes the error that stops the transfer.
template <class Call>
Error guarded(Call call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

Error startDecoding(Transfer& t) {
  if (!namedAs(t.coding, "gzip") && !namedAs(t.coding, "x-gzip")) {
    return "unsupported content coding: " + t.coding;
  }
  // 16 + MAX_WBITS: the gzip wrapper, whose trailer holds the CRC-32 and the length.
  if (inflateInit2(&t.zlib, 16 + MAX_WBITS) != Z_OK) return std::string("gzip: cannot start");
  t.inflating = true;
  return std::nullopt;
}

// Removes the gzip coding from a piece of the body and hands on what it
// decodes. Members may follow one another; anything else after the end of one
// is no gzip and fails.
Error inflatePiece(Transfer& t, std::string_view coded) {
  z_stream& z = t.zlib;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(coded.data()));
  z.avail_in = static_cast<uInt>(coded.size());
  char decoded[pieceSize];
  for (bool more = true; more;) {
    if (t.ended) {
      inflateReset(&z);
      t.ended = false;
    }
    z.next_out = reinterpret_cast<Bytef*>(decoded);
    z.avail_out = sizeof decoded;
    const int result = inflate(&z, Z_NO_FLUSH);
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
      return std::string("gzip: ") + (z.msg ? z.msg : "damaged stream");
    }
    const std::size_t produced = sizeof decoded - z.avail_out;
    if (produced > 0) {
      if (Error error = t.receiver.body(std::string_view(decoded, produced))) return error;
    }
    t.ended = result == Z_STREAM_END;
    // A full buffer may have more output behind it; Z_BUF_ERROR: none
    // before more input.
    more = result != Z_BUF_ERROR && (z.avail_in > 0 || (z.avail_out == 0 && !t.ended));
  }
  return std::nullopt;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t total = size * count;
  if (t->headDone) return total;  // trailers of a chunked body
  std::string_view line(data, total);
  if (line.starts_with("HTTP/")) {
    t->hasLocation = false;
    t->coding.clear();
    t->length = -1;
    return total;
  }
  if (trim(line).empty()) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (!isFinal(status, t->hasLocation)) return total;
    t->headDone = true;
    const bool coded = !t->coding.empty() && !namedAs(t->coding, "identity");
    t->stopped = guarded([&] { return t->receiver.head(Head{status, coded ? -1 : t->length}); });
    if (!t->stopped && coded) t->stopped = startDecoding(*t);
    return t->stopped ? 0 : total;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return total;
  std::string_view name = line.substr(0, colon);
  std::string_view value = trim(line.substr(colon + 1));
  if (namedAs(name, "content-length")) t->length = parseLength(value);
  if (namedAs(name, "content-encoding")) t->coding = value;
  if (namedAs(name, "location")) t->hasLocation = true;
  return total;
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t total = size * count;
  if (!t->headDone || total == 0) return total;
  const std::string_view bytes(data, total);
  t->stopped =
      guarded([&] { return t->inflating ? inflatePiece(*t, bytes) : t->receiver.body(bytes); });
  return t->stopped ? 0 : total;
}

#ifndef _WIN32
// libcurl opens its sockets without close-on-exec: no program started from
// this one may hold a connection to a mirror.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
#ifdef SOCK_CLOEXEC
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
  const curl_socket_t s = ::socket(address->family, address->socktype, address->protocol);
  if (s != CURL_SOCKET_BAD) ::fcntl(s, F_SETFD, FD_CLOEXEC);
  return s;
#endif
}
#endif

// The request header that asks for gzip, made once for every transfer.
curl_slist* acceptGzip() {
  static curl_slist* const headers = curl_slist_append(nullptr, "Accept-Encoding: gzip");
  return headers;
}

// Makes the transfer's handle with the options every transfer shares; false
// when it cannot be made.
bool prepare(Transfer& t, const std::string& url, const Limits& limits) {
  t.curl = curl_easy_init();
  if (!t.curl) return false;
  CURL* c = t.curl;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // The coding is removed here, where the end of its stream can be required:
  // libcurl's decoder takes a gzip stream cut before its end as whole.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, acceptGzip());
  curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(pieceSize));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  // Less than a byte a second over the whole stall time: nothing arrives.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
#ifdef _WIN32
  // Windows has no CA file for OpenSSL to read: the servers are checked
  // against the system's certificate store instead.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#else
  curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
#endif
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.message);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  return true;
}

// The kind of a transfer's failure that libcurl reports. A time-out before
// the connection was made is an unreachable server; after it, a stall.
Failure failureOf(const Transfer& t, CURLcode result) {
  switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
      return Failure::unreachable;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(t.curl, CURLINFO_CONNECT_TIME_T, &connected);
      return connected > 0 || t.headDone ? Failure::stalled : Failure::unreachable;
    }
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return Failure::cut;
    default:
      return Failure::other;
  }
}

// What a finished transfer comes to.
Error outcome(const Transfer& t, CURLcode result, Failure* failure = nullptr) {
  Failure kind = Failure::none;
  Error error;
  if (t.stopped) {
    kind = Failure::other;
    error = t.stopped;
  } else if (result != CURLE_OK) {
    kind = failureOf(t, result);
    error = t.message[0] ? std::string(t.message) : curl_easy_strerror(result);
  } else if (t.inflating && !t.ended && t.zlib.total_in > 0) {
    // An empty body has nothing to decode.
    kind = Failure::cut;
    error = std::string("gzip: the stream is cut off before its end");
  }
  if (failure) *failure = kind;
  return error;
}

#ifdef __linux__
// libcurl makes the wake-up pair of a multi handle without close-on-exec.
// Nothing of this program is meant to be inherited, so once the handle is
// made every descriptor open then is marked.
void closeOnExecAll() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (const dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    const int flags = fd > 2 ? fcntl(fd, F_GETFD) : -1;
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  closedir(dir);
}
#endif

// The thread of start(), and the transfers handed to it that it has not
// taken yet.
struct Runner {
  CURLM* multi = nullptr;
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> handed;
};

void logEscaped(std::exception_ptr escaped) {
  console::err("http client: " + console::printable(failureText(escaped)) + "\n");
}

void finish(Transfer& t, const Error& error) {
  try {
    t.done(error);
  } catch (...) {
    // The thread goes on for the other transfers.
    logEscaped(std::current_exception());
  }
}

// Starts the transfers handed over, finishes those done and waits for more
// to do.
void step(Runner& runner, std::map<CURL*, std::unique_ptr<Transfer>>& running) {
  std::vector<std::unique_ptr<Transfer>> taken;
  {
    std::lock_guard lock(runner.mutex);
    taken.swap(runner.handed);
  }
  for (std::unique_ptr<Transfer>& t : taken) {
    CURL* handle = t->curl;
    if (curl_multi_add_handle(runner.multi, handle) == CURLM_OK) {
      running.emplace(handle, std::move(t));
    } else {
      finish(*t, std::string("cannot start an HTTP transfer"));
    }
  }
  int active = 0;
  curl_multi_perform(runner.multi, &active);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(runner.multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* handle = message->easy_handle;
    const CURLcode result = message->data.result;
    auto node = running.extract(handle);
    curl_multi_remove_handle(runner.multi, handle);
    if (node) finish(*node.mapped(), outcome(*node.mapped(), result));
  }
  // Returns early for libcurl's own time-outs and for a wake-up by start().
  curl_multi_poll(runner.multi, nullptr, 0, 60 * 1000, nullptr);
}

// What a step throws (no memory) costs at most the transfers it held, each
// of which ends without its answer: the thread goes on for the others.
[[noreturn]] void run(Runner& runner) {
  std::map<CURL*, std::unique_ptr<Transfer>> running;
  for (;;) {
    try {
      step(runner, running);
    } catch (...) {
      logEscaped(std::current_exception());
    }
  }
}

// Made on first use; it runs as long as the process does.
Runner& runner() {
  static Runner* const made = [] {
    auto* r = new Runner;
    r->multi = curl_multi_init();
#ifdef __linux__
    closeOnExecAll();
#endif
    if (r->multi) std::thread(run, std::ref(*r)).detach();
    return r;
  }();
  return *made;
}

}  // namespace

Error get(const std::string& url, const Receiver& receiver, const Limits& limits,
          Failure* failure) {
  Transfer transfer(receiver);
  if (!prepare(transfer, url, limits)) {
    if (failure) *failure = Failure::other;
    return std::string("cannot start an HTTP client");
  }
  return outcome(transfer, curl_easy_perform(transfer.curl), failure);
}

void start(const std::string& url, Receiver receiver, std::function<void(Error)> done,
           const Limits& limits) {
  auto transfer = std::make_unique<Transfer>(std::move(receiver));
  transfer->done = std::move(done);
  Runner& r = runner();
  if (!r.multi || !prepare(*transfer, url, limits)) {
    return finish(*transfer, std::string("cannot start an HTTP client"));
  }
  {
    std::lock_guard lock(r.mutex);
    r.handed.push_back(std::move(transfer));
  }
  curl_multi_wakeup(r.multi);
}

}  // namespace httpclient
